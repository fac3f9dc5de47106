/*
 * Tests the gather that copies any strided tensor view into dense row-major memory, plus the
 * helpers that build and inspect views and the batched matrix transpose kernel. Each copy is
 * checked against reference, a slow per-element walk of the same view, over patterned data so that
 * a misplaced byte changes the result. The output buffer carries a guard tail that must stay
 * untouched. Views come from row_major_view and permute_axes and are then edited by hand into
 * slices, reversals, broadcasts and unaligned starts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tensor_layout.h"
#include "tensor_transpose.h"

using orvo::core::copy_row_major;
using orvo::core::element_bytes;
using orvo::core::is_row_major;
using orvo::core::kNchwToNhwc;
using orvo::core::kNhwcToNchw;
using orvo::core::permute_axes;
using orvo::core::row_major_view;
using orvo::core::StridedView;
using orvo::core::transpose_matrices;

namespace {

// Every byte distinct within a long period, so a misplaced byte of a wide item shows.
std::vector<std::byte> pattern(std::size_t bytes) {
  std::vector<std::byte> out(bytes);
  // Each value lies in 0..250. Because 131 and 251 share no factor, i * 131 walks through all 251
  // residues before repeating, and the i / 251 term shifts each later run.
  for (std::size_t i = 0; i < bytes; ++i) out[i] = std::byte((i * 131 + 7 + i / 251) % 251);
  return out;
}

// Element by element, the obvious way.
std::vector<std::byte> reference(const StridedView& view) {
  // The element count is the product of the shape, so a zero extent gives no elements and an empty
  // shape (a scalar) gives one.
  std::size_t count = 1;
  for (std::size_t e : view.shape) count *= e;
  std::vector<std::byte> out(count * view.item_size);
  for (std::size_t flat = 0; flat < count; ++flat) {
    std::size_t rest = flat;
    std::ptrdiff_t offset = 0;
    // Takes the index digits from the innermost axis outward, so flat counts in row-major order.
    // For shape {2, 3} and flat 4 this gives indices (1, 1) and offset strides[0] + strides[1];
    // the offset is signed, so negative strides work.
    for (std::size_t k = view.shape.size(); k-- > 0;) {
      offset += static_cast<std::ptrdiff_t>(rest % view.shape[k]) * view.strides[k];
      rest /= view.shape[k];
    }
    std::memcpy(out.data() + flat * view.item_size, view.data + offset, view.item_size);
  }
  return out;
}

void expect_copy_matches(const StridedView& view, const std::string& what) {
  const std::vector<std::byte> expected = reference(view);
  // Sixteen guard bytes of 0xEE past the expected size reveal any write beyond the end of the
  // result.
  std::vector<std::byte> got(expected.size() + 16, std::byte{0xEE});
  copy_row_major(view, got.data());
  EXPECT_EQ(0, std::memcmp(expected.data(), got.data(), expected.size())) << what;
  for (std::size_t i = expected.size(); i < got.size(); ++i) {
    ASSERT_EQ(got[i], std::byte{0xEE}) << what << ": wrote past the end";
  }
}

std::string describe(const std::vector<std::size_t>& shape, std::size_t item) {
  std::string s = "item " + std::to_string(item) + " shape";
  for (std::size_t e : shape) s += " " + std::to_string(e);
  return s;
}

}  // namespace

// Image layouts both ways for every item size and the channel counts that have their own kernels
// (1, 3, 4) and some that take the tiled path; pixel counts around the vector widths.
TEST(CopyRowMajor, TransposesImagesBetweenChannelOrders) {
  const std::vector<std::vector<std::size_t>> nchw_shapes = {
      {1, 3, 7, 5}, {2, 3, 4, 8},  {1, 3, 16, 3}, {1, 4, 9, 9},  {2, 4, 2, 16},
      {1, 1, 5, 7}, {2, 2, 3, 11}, {1, 5, 6, 7},  {2, 16, 5, 3}, {1, 70, 4, 9}};
  for (std::size_t item : {1, 2, 4, 8}) {
    for (const auto& nchw : nchw_shapes) {
      const std::size_t n = nchw[0], c = nchw[1], h = nchw[2], w = nchw[3];
      const std::vector<std::byte> data = pattern(n * c * h * w * item);
      // The same bytes are read twice: once as NCHW permuted to NHWC order, and once as NHWC
      // permuted back to NCHW order.
      expect_copy_matches(permute_axes(row_major_view(data.data(), nchw, item), kNchwToNhwc),
                          "nchw->nhwc " + describe(nchw, item));
      expect_copy_matches(
          permute_axes(row_major_view(data.data(), {n, h, w, c}, item), kNhwcToNchw),
          "nhwc->nchw " + describe({n, h, w, c}, item));
    }
  }
}

// Views that are not plain contiguous memory: sliced, reversed, broadcast, unaligned, and a
// transposed view whose transpose is contiguous again.
TEST(CopyRowMajor, GathersStridedViews) {
  const std::vector<std::byte> data = pattern(4096);
  const std::byte* base = data.data();

  // The last axis is cut from 10 to 5 with its stride doubled, so each row keeps every other item
  // and leaves gaps in memory.
  StridedView every_other = row_major_view(base, {2, 3, 6, 10}, 4);
  every_other.shape[3] = 5;
  every_other.strides[3] *= 2;
  expect_copy_matches(every_other, "every other column");
  expect_copy_matches(permute_axes(every_other, kNchwToNhwc), "every other column, transposed");

  // The start is the last 2-byte item of a 4x3x8 block (byte 4*3*8*2 - 2 = 190), and every
  // row-major stride 48, 16, 2 is negated, so all axes walk backward.
  StridedView reversed = row_major_view(base + 4 * 3 * 8 * 2 - 2, {4, 3, 8}, 2);
  reversed.strides = {-48, -16, -2};
  expect_copy_matches(reversed, "reversed axes");

  // The innermost axis alone reversed (x[..., ::-1]) and stepped backwards (x[..., ::-2]), for
  // every item width the gather has a path of its own for.
  for (std::size_t item : {1, 2, 3, 4, 8}) {
    StridedView last_reversed = row_major_view(base, {2, 3, 7}, item);
    // The start moves to item 6, the last of 7 in each row, so the negated stride reads each row
    // backward and stays inside it.
    last_reversed.data += 6 * item;
    last_reversed.strides[2] = -static_cast<std::ptrdiff_t>(item);
    expect_copy_matches(last_reversed, "last axis reversed, item " + std::to_string(item));
    StridedView stepped_back = last_reversed;
    // Four items at a stride of -2 items from item 6 land on items 6, 4, 2 and 0, the last one at
    // the row start.
    stepped_back.shape[2] = 4;
    stepped_back.strides[2] *= 2;
    expect_copy_matches(stepped_back, "last axis stepped back, item " + std::to_string(item));
  }

  // Zero strides on axes 0 and 2 repeat the same bytes, and the 1-byte items at strides 1 and 3
  // overlap; the furthest byte read is at offset 2 + 3*3 = 11.
  const StridedView broadcast{base, {2, 3, 4, 4}, {0, 1, 0, 3}, 1};
  expect_copy_matches(broadcast, "broadcast axes");

  // base + 1 puts the 4-byte items at an odd address, so every path the copy takes must handle
  // unaligned items.
  expect_copy_matches(permute_axes(row_major_view(base + 1, {1, 3, 5, 7}, 4), kNchwToNhwc),
                      "unaligned items");
  expect_copy_matches(permute_axes(row_major_view(base, {2, 7, 3}, 8), {0, 2, 1}),
                      "batched matrices");

  const StridedView nhwc_view = permute_axes(row_major_view(base, {1, 3, 4, 5}, 4), kNchwToNhwc);
  const StridedView back = permute_axes(nhwc_view, kNhwcToNchw);
  // Permuting to NHWC order and back restores the original strides, so the doubly permuted view
  // must be seen as contiguous again.
  EXPECT_TRUE(is_row_major(back));
  expect_copy_matches(back, "transpose of a transposed view");
}

TEST(IsRowMajor, AcceptsOnlyGaplessRowMajorMemory) {
  const std::byte* p = nullptr;
  struct Case {
    StridedView view;
    bool row_major;
  };
  // An axis of extent 1 may carry any stride, so one channel or one pixel stays row-major after
  // permuting. A view with a zero extent and a scalar also count as row-major.
  const std::vector<Case> cases = {
      {row_major_view(p, {1, 3, 4, 5}, 4), true},
      {permute_axes(row_major_view(p, {1, 1, 4, 5}, 4), kNchwToNhwc), true},  // one channel
      {permute_axes(row_major_view(p, {1, 3, 1, 1}, 2), kNchwToNhwc), true},  // one pixel
      {permute_axes(row_major_view(p, {1, 3, 4, 5}, 4), kNchwToNhwc), false},
      {StridedView{p, {4, 5}, {40, 8}, 4}, false},  // every other item
      {StridedView{p, {4, 5}, {0, 4}, 4}, false},   // broadcast rows
      {StridedView{p, {4, 0}, {8, 4}, 4}, true},    // no elements
      {StridedView{p, {}, {}, 8}, true},            // a scalar
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(is_row_major(cases[i].view), cases[i].row_major) << "case " << i;
  }
}

TEST(ElementBytes, CountsBytesAndRefusesOverflow) {
  // 1 * 3 * 640 * 640 * 4 = 4915200 bytes.
  EXPECT_EQ(element_bytes(StridedView{nullptr, {1, 3, 640, 640}, {0, 0, 0, 0}, 4}),
            std::optional<std::size_t>(4915200));
  EXPECT_EQ(element_bytes(StridedView{nullptr, {1, 0, 640}, {0, 0, 0}, 4}),
            std::optional<std::size_t>(0));
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_EQ(element_bytes(StridedView{nullptr, {huge, 3}, {0, 0}, 1}), std::nullopt);
  // The first two extents overflow when multiplied, yet a zero extent elsewhere makes the result 0
  // instead of nullopt.
  EXPECT_EQ(element_bytes(StridedView{nullptr, {huge, 3, 0}, {0, 0, 0}, 1}),
            std::optional<std::size_t>(0));
}

// The kernel on its own, with sizes around the tile edges of each item size.
TEST(TransposeMatrices, MatchesReferenceAcrossTileEdges) {
  // Each call transposes two rows-by-cols matrices. The sizes sit at, one above or one below 64, 8
  // and 128, and also include single rows and columns.
  for (std::size_t item : {1, 2, 4, 8, 3}) {
    for (auto [rows, cols] : std::vector<std::pair<std::size_t, std::size_t>>{
             {64, 64}, {65, 63}, {8, 129}, {17, 8}, {2, 200}, {200, 2}, {1, 9}, {9, 1}}) {
      const std::vector<std::byte> src = pattern(2 * rows * cols * item);
      std::vector<std::byte> got(src.size());
      transpose_matrices(src.data(), 2, rows, cols, item, got.data());
      // Source matrix b is read as cols rows with stride item and rows columns with stride cols *
      // item, so output element (j, i) is source element (i, j).
      const StridedView as_view{
          src.data(),
          {2, cols, rows},
          {static_cast<std::ptrdiff_t>(rows * cols * item), static_cast<std::ptrdiff_t>(item),
           static_cast<std::ptrdiff_t>(cols * item)},
          item};
      EXPECT_EQ(reference(as_view), got) << describe({rows, cols}, item);
    }
  }
}

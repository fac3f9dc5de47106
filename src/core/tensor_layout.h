// Strided views of tensor memory and their copy into row-major bytes: what an input tensor becomes
// before the runtime reads it (unchanged, with its axes permuted, or gathered from a strided view).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace orvo::core {

// Elements of `item_size` bytes at `data`, with one extent and one byte stride per axis,
// outermost first. Strides may be zero or negative, as in any array view.
struct StridedView {
  const std::byte* data = nullptr;
  std::vector<std::size_t> shape;
  std::vector<std::ptrdiff_t> strides;
  std::size_t item_size = 0;
};

// The view of `shape` elements of `item_size` bytes lying at `data` in row-major order.
StridedView row_major_view(const std::byte* data, std::vector<std::size_t> shape,
                           std::size_t item_size);

// The view with its axes reordered: axis k of the result is axis `axes[k]` of `view` (the rule of
// numpy.transpose). `axes` must be a permutation of the view's axes.
StridedView permute_axes(const StridedView& view, const std::vector<int>& axes);

// Axis orders that turn a four-dimensional NCHW view into NHWC and back.
inline const std::vector<int> kNchwToNhwc = {0, 2, 3, 1};
inline const std::vector<int> kNhwcToNchw = {0, 3, 1, 2};

// The number of bytes of the view's elements, or nothing when it exceeds std::size_t.
std::optional<std::size_t> element_bytes(const StridedView& view);

// True when the view's elements already lie at `data` in row-major order with no gaps, so its
// memory can be read as it is.
bool is_row_major(const StridedView& view);

// Writes the view's elements in row-major order of its shape to `dst` (element_bytes(view) bytes,
// not overlapping the view). Contiguous memory is copied at once, a transposed layout goes through
// the transposition kernel, anything else is gathered run by run.
void copy_row_major(const StridedView& view, std::byte* dst);

}  // namespace orvo::core

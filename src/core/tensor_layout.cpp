#include "tensor_layout.h"

#include <cstring>
#include <limits>
#include <utility>

#include "tensor_transpose.h"

namespace orvo::core {

namespace {

struct Axes {
  std::vector<std::size_t> shape;
  std::vector<std::ptrdiff_t> strides;
};

// The same elements in the fewest axes: extent-1 axes dropped, and an axis merged into its outer
// neighbour when stepping the outer one is the same as running through the inner one.
Axes collapsed(const StridedView& view) {
  Axes out;
  for (std::size_t k = 0; k < view.shape.size(); ++k) {
    const std::size_t extent = view.shape[k];
    const std::ptrdiff_t stride = view.strides[k];
    if (extent == 1) continue;
    if (!out.shape.empty() && out.strides.back() == static_cast<std::ptrdiff_t>(extent) * stride) {
      out.shape.back() *= extent;
      out.strides.back() = stride;
    } else {
      out.shape.push_back(extent);
      out.strides.push_back(stride);
    }
  }
  return out;
}

// Strides may be negative: source offsets are formed in signed arithmetic, never as an unsigned
// product that wraps.
template <std::size_t N>
void gather_items(const std::byte* src, std::ptrdiff_t stride, std::size_t count, std::byte* dst) {
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(dst + i * N, src + static_cast<std::ptrdiff_t>(i) * stride, N);
  }
}

// One innermost run of `count` items.
void gather_run(const std::byte* src, std::ptrdiff_t stride, std::size_t count,
                std::size_t item_size, std::byte* dst) {
  if (stride == static_cast<std::ptrdiff_t>(item_size)) {
    std::memcpy(dst, src, count * item_size);
    return;
  }
  switch (item_size) {
    case 1:
      return gather_items<1>(src, stride, count, dst);
    case 2:
      return gather_items<2>(src, stride, count, dst);
    case 4:
      return gather_items<4>(src, stride, count, dst);
    case 8:
      return gather_items<8>(src, stride, count, dst);
    default:
      for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(dst + i * item_size, src + static_cast<std::ptrdiff_t>(i) * stride, item_size);
      }
  }
}

// Any view: an odometer over the outer axes, one run per step of it. The position is kept as a
// signed byte offset, so no pointer is formed outside the view's memory.
void gather(const std::byte* data, const Axes& axes, std::size_t item_size, std::byte* dst) {
  const std::size_t outer = axes.shape.size() - 1;
  const std::size_t run = axes.shape[outer];
  const std::size_t run_bytes = run * item_size;
  std::vector<std::size_t> index(outer, 0);
  std::ptrdiff_t offset = 0;
  while (true) {
    gather_run(data + offset, axes.strides[outer], run, item_size, dst);
    dst += run_bytes;
    std::size_t k = outer;
    while (k > 0) {
      --k;
      if (++index[k] < axes.shape[k]) {
        offset += axes.strides[k];
        break;
      }
      offset -= static_cast<std::ptrdiff_t>(axes.shape[k] - 1) * axes.strides[k];
      index[k] = 0;
      if (k == 0) return;
    }
    if (outer == 0) return;
  }
}

}  // namespace

StridedView permute_axes(const StridedView& view, const std::vector<int>& axes) {
  StridedView out{view.data, {}, {}, view.item_size};
  for (int axis : axes) {
    out.shape.push_back(view.shape[axis]);
    out.strides.push_back(view.strides[axis]);
  }
  return out;
}

std::optional<std::size_t> element_bytes(const StridedView& view) {
  std::size_t bytes = view.item_size;
  for (std::size_t extent : view.shape) {
    if (extent == 0) return 0;
  }
  for (std::size_t extent : view.shape) {
    if (bytes > std::numeric_limits<std::size_t>::max() / extent) return std::nullopt;
    bytes *= extent;
  }
  return bytes;
}

StridedView row_major_view(const std::byte* data, std::vector<std::size_t> shape,
                           std::size_t item_size) {
  StridedView view{data, std::move(shape), {}, item_size};
  view.strides.resize(view.shape.size());
  auto stride = static_cast<std::ptrdiff_t>(item_size);
  for (std::size_t k = view.shape.size(); k-- > 0;) {
    view.strides[k] = stride;
    stride *= static_cast<std::ptrdiff_t>(view.shape[k]);
  }
  return view;
}

bool is_row_major(const StridedView& view) {
  if (element_bytes(view) == std::optional<std::size_t>(0)) return true;
  const Axes axes = collapsed(view);
  return axes.shape.empty() ||
         (axes.shape.size() == 1 && axes.strides[0] == static_cast<std::ptrdiff_t>(view.item_size));
}

void copy_row_major(const StridedView& view, std::byte* dst) {
  const std::optional<std::size_t> bytes = element_bytes(view);
  if (!bytes || *bytes == 0) return;
  const Axes axes = collapsed(view);
  const auto item = static_cast<std::ptrdiff_t>(view.item_size);
  const std::size_t n = axes.shape.size();
  if (n == 0 || (n == 1 && axes.strides[0] == item)) {
    std::memcpy(dst, view.data, *bytes);
    return;
  }
  // (a, b) with strides (item, a * item) reads a row-major b x a matrix column by column; a leading
  // axis that steps by whole matrices makes it a batch of them.
  if (n == 2 || n == 3) {
    const std::size_t a = axes.shape[n - 2];
    const std::size_t b = axes.shape[n - 1];
    const bool transposed =
        axes.strides[n - 2] == item && axes.strides[n - 1] == static_cast<std::ptrdiff_t>(a) * item;
    const bool batched = n == 2 || axes.strides[0] == static_cast<std::ptrdiff_t>(a * b) * item;
    if (transposed && batched) {
      transpose_matrices(view.data, n == 3 ? axes.shape[0] : 1, b, a, view.item_size, dst);
      return;
    }
  }
  gather(view.data, axes, view.item_size, dst);
}

}  // namespace orvo::core

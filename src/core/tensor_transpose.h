// Batched matrix transposition of raw elements: the kernel behind NCHW <-> NHWC conversion of
// input tensors, written straight into the buffer the runtime reads.
#pragma once

#include <cstddef>

namespace orvo::core {

// `src` holds `batch` row-major matrices of `rows` x `cols` elements of `item_size` bytes, one
// after the other; `dst` receives their transposes (`cols` x `rows` each) in the same order.
// NCHW -> NHWC is rows = C, cols = H*W per image; NHWC -> NCHW is rows = H*W, cols = C.
// Small channel counts (1, 3, 4) and item sizes 1, 2, 4, 8 take dedicated kernels; the rest goes
// through cache-sized tiles. `src` and `dst` must not overlap.
void transpose_matrices(const std::byte* src, std::size_t batch, std::size_t rows, std::size_t cols,
                        std::size_t item_size, std::byte* dst);

}  // namespace orvo::core

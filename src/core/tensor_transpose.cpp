#include "tensor_transpose.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ORVO_X86_SHUFFLE 1
#include <immintrin.h>
#endif

namespace orvo::core {

namespace {

// Few rows (the channels of an NCHW image): each output row gathers one element from every input
// row. R is fixed at compile time so the compiler turns the inner loop into lane shuffles
// (interleaving stores on Arm, permutes on x86).
template <typename T, int R>
void interleave_rows(const T* __restrict src, std::size_t cols, T* __restrict dst) {
  for (std::size_t j = 0; j < cols; ++j) {
    for (int r = 0; r < R; ++r) dst[j * R + r] = src[r * cols + j];
  }
}

// Few columns (the channels of an NHWC image): every input row scatters into the C output rows.
template <typename T, int C>
void deinterleave_cols(const T* __restrict src, std::size_t rows, T* __restrict dst) {
  for (std::size_t i = 0; i < rows; ++i) {
    for (int c = 0; c < C; ++c) dst[c * rows + i] = src[i * C + c];
  }
}

// A K x K block of 1- or 2-byte items (K = 8 / item size) transposed inside K 64-bit words:
// each stage swaps the off-diagonal halves of every 2d x 2d sub-block, d = 1, 2, 4. The byte
// order of the words is that of a little-endian machine.
template <typename T>
void transpose_block_in_words(const T* src, std::size_t src_stride, T* dst,
                              std::size_t dst_stride) {
  constexpr std::size_t K = 8 / sizeof(T);
  constexpr std::uint64_t kMasks[] = {0x00FF00FF00FF00FFull, 0x0000FFFF0000FFFFull,
                                      0x00000000FFFFFFFFull};
  std::uint64_t w[K];
  for (std::size_t i = 0; i < K; ++i) std::memcpy(&w[i], src + i * src_stride, 8);
  for (std::size_t d = 1, level = sizeof(T) - 1; d < K; d *= 2, ++level) {
    const unsigned shift = static_cast<unsigned>(8 * sizeof(T) * d);
    for (std::size_t i = 0; i < K; ++i) {
      if (i & d) continue;
      const std::uint64_t t = ((w[i] >> shift) ^ w[i + d]) & kMasks[level];
      w[i + d] ^= t;
      w[i] ^= t << shift;
    }
  }
  for (std::size_t i = 0; i < K; ++i) std::memcpy(dst + i * dst_stride, &w[i], 8);
}

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Any shape: square tiles of one cache line per row, so both sides of a tile stay in L1. Full
// tiles go by word blocks (narrow items) or by fixed-extent loops the compiler vectorises; the
// ragged border takes the plain loop with run-time bounds.
template <typename T>
void transpose_tiled(const T* __restrict src, std::size_t rows, std::size_t cols,
                     T* __restrict dst) {
  constexpr std::size_t kTile = std::max<std::size_t>(8, 64 / sizeof(T));
  for (std::size_t r0 = 0; r0 < rows; r0 += kTile) {
    const std::size_t nr = std::min(kTile, rows - r0);
    for (std::size_t c0 = 0; c0 < cols; c0 += kTile) {
      const std::size_t nc = std::min(kTile, cols - c0);
      const T* s = src + r0 * cols + c0;
      T* d = dst + c0 * rows + r0;
      if (nr == kTile && nc == kTile) {
        if constexpr (sizeof(T) <= 2 && kLittleEndian) {
          constexpr std::size_t K = 8 / sizeof(T);
          for (std::size_t r = 0; r < kTile; r += K) {
            for (std::size_t c = 0; c < kTile; c += K) {
              transpose_block_in_words(s + r * cols + c, cols, d + c * rows + r, rows);
            }
          }
        } else {
          for (std::size_t c = 0; c < kTile; ++c) {
            for (std::size_t r = 0; r < kTile; ++r) d[c * rows + r] = s[r * cols + c];
          }
        }
      } else {
        for (std::size_t c = 0; c < nc; ++c) {
          for (std::size_t r = 0; r < nr; ++r) d[c * rows + r] = s[r * cols + c];
        }
      }
    }
  }
}

// Item sizes without an integer type (none of the tensor dtypes, kept for completeness).
void transpose_bytes(const std::byte* src, std::size_t rows, std::size_t cols,
                     std::size_t item_size, std::byte* dst) {
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      std::memcpy(dst + (j * rows + i) * item_size, src + (i * cols + j) * item_size, item_size);
    }
  }
}

#ifdef ORVO_X86_SHUFFLE
// Three channels of 1-, 2- or 4-byte items with byte shuffles: one 16-byte vector of each plane
// becomes three vectors of interleaved pixels (and back), nine shuffles per 48 bytes. The masks
// say, for each output byte, which byte of which input vector lands there (0x80: none).
using ShuffleMasks = std::array<std::array<std::array<std::int8_t, 16>, 3>, 3>;

// [output vector][plane][byte]
template <int E>
constexpr ShuffleMasks interleave3_masks() {
  ShuffleMasks m{};
  for (int o = 0; o < 3; ++o) {
    for (int plane = 0; plane < 3; ++plane) {
      for (int k = 0; k < 16; ++k) {
        const int item = (o * 16 + k) / E;
        const int byte = (o * 16 + k) % E;
        m[o][plane][k] = item % 3 == plane ? static_cast<std::int8_t>(item / 3 * E + byte)
                                           : static_cast<std::int8_t>(-128);
      }
    }
  }
  return m;
}

// [input vector][plane][byte]
template <int E>
constexpr ShuffleMasks deinterleave3_masks() {
  ShuffleMasks m{};
  for (int in = 0; in < 3; ++in) {
    for (int plane = 0; plane < 3; ++plane) {
      for (int k = 0; k < 16; ++k) {
        const int from = (k / E * 3 + plane) * E + k % E;
        m[in][plane][k] =
            from / 16 == in ? static_cast<std::int8_t>(from % 16) : static_cast<std::int8_t>(-128);
      }
    }
  }
  return m;
}

__attribute__((target("ssse3"))) inline __m128i load_mask(const std::array<std::int8_t, 16>& m) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
}

__attribute__((target("ssse3"))) inline __m128i shuffle3(__m128i a, __m128i b, __m128i c,
                                                         __m128i ma, __m128i mb, __m128i mc) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, ma), _mm_shuffle_epi8(b, mb)),
                      _mm_shuffle_epi8(c, mc));
}

// From column `j` on; the wider kernel below hands over its remainder this way.
template <typename T>
__attribute__((target("ssse3"))) void interleave3_ssse3(const T* __restrict src, std::size_t cols,
                                                        T* __restrict dst, std::size_t j = 0) {
  static constexpr ShuffleMasks kMasks = interleave3_masks<sizeof(T)>();
  constexpr std::size_t kStep = 16 / sizeof(T);
  __m128i m[3][3];
  for (int o = 0; o < 3; ++o) {
    for (int p = 0; p < 3; ++p) m[o][p] = load_mask(kMasks[o][p]);
  }
  const auto* p0 = reinterpret_cast<const std::uint8_t*>(src);
  const auto* p1 = reinterpret_cast<const std::uint8_t*>(src + cols);
  const auto* p2 = reinterpret_cast<const std::uint8_t*>(src + 2 * cols);
  auto* out = reinterpret_cast<std::uint8_t*>(dst);
  for (; j + kStep <= cols; j += kStep) {
    const std::size_t at = j * sizeof(T);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + at));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + at));
    auto* o = reinterpret_cast<__m128i*>(out + 3 * at);
    _mm_storeu_si128(o, shuffle3(a, b, c, m[0][0], m[0][1], m[0][2]));
    _mm_storeu_si128(o + 1, shuffle3(a, b, c, m[1][0], m[1][1], m[1][2]));
    _mm_storeu_si128(o + 2, shuffle3(a, b, c, m[2][0], m[2][1], m[2][2]));
  }
  for (; j < cols; ++j) {
    for (int r = 0; r < 3; ++r) dst[j * 3 + r] = src[r * cols + j];
  }
}

template <typename T>
__attribute__((target("ssse3"))) void deinterleave3_ssse3(const T* __restrict src, std::size_t rows,
                                                          T* __restrict dst, std::size_t i = 0) {
  static constexpr ShuffleMasks kMasks = deinterleave3_masks<sizeof(T)>();
  constexpr std::size_t kStep = 16 / sizeof(T);
  __m128i m[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int p = 0; p < 3; ++p) m[i][p] = load_mask(kMasks[i][p]);
  }
  const auto* in = reinterpret_cast<const std::uint8_t*>(src);
  auto* q0 = reinterpret_cast<std::uint8_t*>(dst);
  auto* q1 = reinterpret_cast<std::uint8_t*>(dst + rows);
  auto* q2 = reinterpret_cast<std::uint8_t*>(dst + 2 * rows);
  for (; i + kStep <= rows; i += kStep) {
    const std::size_t at = i * sizeof(T);
    const auto* v = reinterpret_cast<const __m128i*>(in + 3 * at);
    const __m128i a = _mm_loadu_si128(v);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + at),
                     shuffle3(a, b, c, m[0][0], m[1][0], m[2][0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q1 + at),
                     shuffle3(a, b, c, m[0][1], m[1][1], m[2][1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q2 + at),
                     shuffle3(a, b, c, m[0][2], m[1][2], m[2][2]));
  }
  for (; i < rows; ++i) {
    for (int c = 0; c < 3; ++c) dst[c * rows + i] = src[i * 3 + c];
  }
}

// The same shuffles on 32-byte vectors: each 16-byte lane works on its own group of items (the
// shuffle does not cross lanes), and lane swaps put the two groups' 48 bytes back in order.
__attribute__((target("avx2"))) inline __m256i load_mask2(const std::array<std::int8_t, 16>& m) {
  return _mm256_broadcastsi128_si256(load_mask(m));
}

__attribute__((target("avx2"))) inline __m256i shuffle3x2(__m256i a, __m256i b, __m256i c,
                                                          __m256i ma, __m256i mb, __m256i mc) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, ma), _mm256_shuffle_epi8(b, mb)),
                         _mm256_shuffle_epi8(c, mc));
}

template <typename T>
__attribute__((target("avx2"))) void interleave3_avx2(const T* __restrict src, std::size_t cols,
                                                      T* __restrict dst) {
  static constexpr ShuffleMasks kMasks = interleave3_masks<sizeof(T)>();
  constexpr std::size_t kStep = 32 / sizeof(T);
  __m256i m[3][3];
  for (int o = 0; o < 3; ++o) {
    for (int p = 0; p < 3; ++p) m[o][p] = load_mask2(kMasks[o][p]);
  }
  const auto* p0 = reinterpret_cast<const std::uint8_t*>(src);
  const auto* p1 = reinterpret_cast<const std::uint8_t*>(src + cols);
  const auto* p2 = reinterpret_cast<const std::uint8_t*>(src + 2 * cols);
  auto* out = reinterpret_cast<std::uint8_t*>(dst);
  std::size_t j = 0;
  for (; j + kStep <= cols; j += kStep) {
    const std::size_t at = j * sizeof(T);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + at));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + at));
    // Lane 0 holds the first group's output vectors 0, 1, 2; lane 1 the second group's.
    const __m256i r0 = shuffle3x2(a, b, c, m[0][0], m[0][1], m[0][2]);
    const __m256i r1 = shuffle3x2(a, b, c, m[1][0], m[1][1], m[1][2]);
    const __m256i r2 = shuffle3x2(a, b, c, m[2][0], m[2][1], m[2][2]);
    auto* o = reinterpret_cast<__m256i*>(out + 3 * at);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(r0, r1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(r2, r0, 0x30));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(r1, r2, 0x31));
  }
  interleave3_ssse3(src, cols, dst, j);
}

template <typename T>
__attribute__((target("avx2"))) void deinterleave3_avx2(const T* __restrict src, std::size_t rows,
                                                        T* __restrict dst) {
  static constexpr ShuffleMasks kMasks = deinterleave3_masks<sizeof(T)>();
  constexpr std::size_t kStep = 32 / sizeof(T);
  __m256i m[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int p = 0; p < 3; ++p) m[i][p] = load_mask2(kMasks[i][p]);
  }
  const auto* in = reinterpret_cast<const std::uint8_t*>(src);
  auto* q0 = reinterpret_cast<std::uint8_t*>(dst);
  auto* q1 = reinterpret_cast<std::uint8_t*>(dst + rows);
  auto* q2 = reinterpret_cast<std::uint8_t*>(dst + 2 * rows);
  std::size_t i = 0;
  for (; i + kStep <= rows; i += kStep) {
    const std::size_t at = i * sizeof(T);
    const auto* v = reinterpret_cast<const __m256i*>(in + 3 * at);
    const __m256i l0 = _mm256_loadu_si256(v);      // group 1: vectors 0, 1
    const __m256i l1 = _mm256_loadu_si256(v + 1);  // group 1: vector 2; group 2: vector 0
    const __m256i l2 = _mm256_loadu_si256(v + 2);  // group 2: vectors 1, 2
    const __m256i a = _mm256_permute2x128_si256(l0, l1, 0x30);
    const __m256i b = _mm256_permute2x128_si256(l0, l2, 0x21);
    const __m256i c = _mm256_permute2x128_si256(l1, l2, 0x30);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q0 + at),
                        shuffle3x2(a, b, c, m[0][0], m[1][0], m[2][0]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q1 + at),
                        shuffle3x2(a, b, c, m[0][1], m[1][1], m[2][1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q2 + at),
                        shuffle3x2(a, b, c, m[0][2], m[1][2], m[2][2]));
  }
  deinterleave3_ssse3(src, rows, dst, i);
}

bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

bool has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}
#endif

template <typename T>
void transpose_one(const T* src, std::size_t rows, std::size_t cols, T* dst) {
#ifdef ORVO_X86_SHUFFLE
  if constexpr (sizeof(T) <= 4) {
    if (rows == 3 && has_avx2()) return interleave3_avx2(src, cols, dst);
    if (cols == 3 && has_avx2()) return deinterleave3_avx2(src, rows, dst);
    if (rows == 3 && has_ssse3()) return interleave3_ssse3(src, cols, dst);
    if (cols == 3 && has_ssse3()) return deinterleave3_ssse3(src, rows, dst);
  }
#endif
  if (rows == 3) return interleave_rows<T, 3>(src, cols, dst);
  if (rows == 4) return interleave_rows<T, 4>(src, cols, dst);
  if (cols == 3) return deinterleave_cols<T, 3>(src, rows, dst);
  if (cols == 4) return deinterleave_cols<T, 4>(src, rows, dst);
  transpose_tiled(src, rows, cols, dst);
}

template <typename T>
void transpose_batch(const std::byte* src, std::size_t batch, std::size_t rows, std::size_t cols,
                     std::byte* dst) {
  const std::size_t items = rows * cols;
  const T* s = reinterpret_cast<const T*>(src);
  T* d = reinterpret_cast<T*>(dst);
  for (std::size_t b = 0; b < batch; ++b) transpose_one(s + b * items, rows, cols, d + b * items);
}

}  // namespace

void transpose_matrices(const std::byte* src, std::size_t batch, std::size_t rows, std::size_t cols,
                        std::size_t item_size, std::byte* dst) {
  const std::size_t bytes = batch * rows * cols * item_size;
  if (bytes == 0) return;
  // One channel, or one pixel: the transpose has the same bytes.
  if (rows == 1 || cols == 1) {
    std::memcpy(dst, src, bytes);
    return;
  }
  // Typed kernels need items at their natural alignment (a view into a byte buffer may lack it).
  const bool aligned = reinterpret_cast<std::uintptr_t>(src) % item_size == 0 &&
                       reinterpret_cast<std::uintptr_t>(dst) % item_size == 0;
  switch (aligned ? item_size : 0) {
    case 1:
      return transpose_batch<std::uint8_t>(src, batch, rows, cols, dst);
    case 2:
      return transpose_batch<std::uint16_t>(src, batch, rows, cols, dst);
    case 4:
      return transpose_batch<std::uint32_t>(src, batch, rows, cols, dst);
    case 8:
      return transpose_batch<std::uint64_t>(src, batch, rows, cols, dst);
    default:
      for (std::size_t b = 0; b < batch; ++b) {
        const std::size_t at = b * rows * cols * item_size;
        transpose_bytes(src + at, rows, cols, item_size, dst + at);
      }
  }
}

}  // namespace orvo::core

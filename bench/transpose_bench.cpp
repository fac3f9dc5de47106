// The transposition kernel alone: NCHW <-> NHWC of image tensors into a buffer, against a memcpy
// of the same bytes. Prints medians and ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tensor_layout.h"

using orvo::core::row_major_view;
using orvo::core::StridedView;

namespace {

// Three untimed calls warm caches first. Single calls are then timed until there are at least 15
// samples and 300 ms have passed, and the median keeps rare slow runs from skewing the result.
template <typename F>
double median_us(F&& f) {
  for (int i = 0; i < 3; ++i) f();
  std::vector<double> samples;
  const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (samples.size() < 15 || std::chrono::steady_clock::now() < stop) {
    const auto start = std::chrono::steady_clock::now();
    f();
    samples.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  // nth_element puts the middle sample in place without a full sort; for an even count it takes
  // the upper middle, so 16 samples yield index 8.
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// One benchmark tensor with channels, height, width and item size in bytes; dtype is used only for
// the printed label.
struct Case {
  std::size_t c, h, w, item;
  const char* dtype;
};

}  // namespace

int main() {
  const Case cases[] = {{3, 640, 640, 4, "float32"}, {3, 640, 640, 1, "uint8"},
                        {3, 224, 224, 1, "uint8"},   {3, 640, 640, 2, "float16"},
                        {4, 640, 640, 1, "uint8"},   {1, 640, 640, 4, "float32"},
                        {16, 160, 160, 4, "float32"}};
  std::printf("Transposition kernel vs memcpy, medians in microseconds\n");
  std::printf("%-22s %10s %12s %7s %12s %7s\n", "tensor (NCHW)", "memcpy", "NCHW->NHWC", "ratio",
              "NHWC->NCHW", "ratio");
  for (const Case& c : cases) {
    // 3x640x640 float32 is 3 * 640 * 640 * 4 = 4915200 bytes; both buffers hold exactly one image.
    const std::size_t bytes = c.c * c.h * c.w * c.item;
    std::vector<std::byte> src(bytes, std::byte{7});
    std::vector<std::byte> dst(bytes);
    const double copy = median_us([&] {
      std::memcpy(dst.data(), src.data(), bytes);
      // The empty asm with a memory clobber makes the compiler assume dst is read, so the copy
      // cannot be dropped as a dead store.
      asm volatile("" : : "r"(dst.data()) : "memory");
    });
    // Permuting the row-major NCHW view gives a strided NHWC view of the same source bytes;
    // copy_row_major then writes it out densely.
    const StridedView to_nhwc = orvo::core::permute_axes(
        row_major_view(src.data(), {1, c.c, c.h, c.w}, c.item), orvo::core::kNchwToNhwc);
    // The same bytes are read here as an NHWC image with the case's dimensions and turned back
    // into NCHW.
    const StridedView to_nchw = orvo::core::permute_axes(
        row_major_view(src.data(), {1, c.h, c.w, c.c}, c.item), orvo::core::kNhwcToNchw);
    const double forward = median_us([&] { orvo::core::copy_row_major(to_nhwc, dst.data()); });
    const double backward = median_us([&] { orvo::core::copy_row_major(to_nchw, dst.data()); });
    const std::string name = "1x" + std::to_string(c.c) + "x" + std::to_string(c.h) + "x" +
                             std::to_string(c.w) + " " + c.dtype;
    // A ratio above 1 means the transposition took longer than a plain copy of the same bytes.
    std::printf("%-22s %10.1f %12.1f %6.2fx %12.1f %6.2fx\n", name.c_str(), copy, forward,
                forward / copy, backward, backward / copy);
  }
  return 0;
}

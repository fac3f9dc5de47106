// Zero-filled byte buffers that cost nothing to fill: large ones are fresh anonymous mappings,
// whose pages the kernel zeroes only when touched; small ones come from calloc.
#pragma once

#include <cstddef>

namespace orvo::core {

class ZeroBuffer {
 public:
  explicit ZeroBuffer(std::size_t bytes);  // throws std::bad_alloc
  ~ZeroBuffer();
  ZeroBuffer(ZeroBuffer&& other) noexcept;
  ZeroBuffer& operator=(ZeroBuffer&&) = delete;
  ZeroBuffer(const ZeroBuffer&) = delete;
  ZeroBuffer& operator=(const ZeroBuffer&) = delete;

  void* data() const { return data_; }
  std::size_t size() const { return bytes_; }

  // Buffers of at least this many bytes are mapped rather than allocated.
  static constexpr std::size_t kMapThreshold = 256 * 1024;

 private:
  void* data_;
  std::size_t bytes_;
  bool mapped_;
};

}  // namespace orvo::core

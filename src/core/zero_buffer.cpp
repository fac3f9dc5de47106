/*
 * Zeroed memory comes from mmap at or above kMapThreshold and from calloc below it, and mapped_
 * picks the matching release in the destructor.
 */
#include "zero_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace orvo::core {

ZeroBuffer::ZeroBuffer(std::size_t bytes)
    : data_(nullptr), bytes_(bytes), mapped_(bytes >= kMapThreshold) {
  if (mapped_) {
    data_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data_ == MAP_FAILED) data_ = nullptr;
  } else {
    // calloc(0) may return null, which would read as failure, so an empty buffer takes one byte.
    data_ = std::calloc(bytes == 0 ? 1 : bytes, 1);
  }
  if (!data_) throw std::bad_alloc();
}

ZeroBuffer::ZeroBuffer(ZeroBuffer&& other) noexcept
    : data_(other.data_), bytes_(other.bytes_), mapped_(other.mapped_) {
  // A null source pointer makes its destructor return early, so the memory is released once.
  other.data_ = nullptr;
}

ZeroBuffer::~ZeroBuffer() {
  if (!data_) return;
  if (mapped_) {
    munmap(data_, bytes_);
  } else {
    std::free(data_);
  }
}

}  // namespace orvo::core

/*
 * Copies out of buffers the runtime owns, bounded by the sizes it reports. copy_float32_output
 * checks the count against the buffer before a single memcpy. bounded_text_length measures a text
 * without reading past a cap.
 */
#include "output_copy.h"

#include <cstring>
#include <limits>

namespace orvo::core {

OutputCopy copy_float32_output(const void* source, std::uint64_t source_bytes, std::size_t count,
                               float* target) {
  if (count == 0) return OutputCopy::ok;
  if (source == nullptr) return OutputCopy::null_buffer;
  constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max() / sizeof(float);
  // kMaxCount keeps count * 4 from wrapping before the comparison; 3 floats need 12 bytes, so a
  // 10-byte buffer gives short_buffer.
  if (count > kMaxCount || count * sizeof(float) > source_bytes) return OutputCopy::short_buffer;
  std::memcpy(target, source, count * sizeof(float));
  return OutputCopy::ok;
}

std::size_t bounded_text_length(const char* text, std::uint64_t max_bytes) {
  if (text == nullptr) return 0;
  // The cap is clamped where std::size_t is narrower than 64 bits.
  const std::size_t limit = max_bytes > std::numeric_limits<std::size_t>::max()
                                ? std::numeric_limits<std::size_t>::max()
                                : static_cast<std::size_t>(max_bytes);
  const void* nul = std::memchr(text, '\0', limit);
  // When no NUL is found within the limit, the limit itself is the length.
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : limit;
}

}  // namespace orvo::core

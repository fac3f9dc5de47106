/*
 * Encodes remote log messages as frames. total_size checks the length and adds the header, and
 * encode_frame writes the protocol id, the big-endian total and the body. process_tag formats the
 * connection's first message.
 */
#include "log_frame.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

namespace orvo::logframe {

std::uint32_t total_size(std::size_t body_size) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Subtracting from the limit avoids wrapping; the largest accepted body is 4294967295 - 8 =
  // 4294967287 bytes.
  if (body_size > kMax - kHeaderSize) throw std::length_error("log frame exceeds 32-bit length");
  return static_cast<std::uint32_t>(body_size + kHeaderSize);
}

std::string encode_frame(std::string_view body) {
  const std::uint32_t total = total_size(body.size());
  std::string frame;
  frame.reserve(total);
  frame.append(kProtocolId);
  // Shifts of 24, 16, 8 and 0 write the most significant byte first; a total of 13 becomes 00 00
  // 00 0D.
  for (int shift = 24; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<char>((total >> shift) & 0xFF));
  }
  frame.append(body);
  return frame;
}

std::string process_tag(long long pid) {
  char buffer[40];
  // %05lld pads to at least five digits, so pid 42 gives "[*#00042#*]"; longer pids widen the tag,
  // and n is the length snprintf reports.
  const int n = std::snprintf(buffer, sizeof buffer, "[*#%05lld#*]", pid);
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace orvo::logframe

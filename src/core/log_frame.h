// Wire format of the remote log stream: each message travels as one frame, a 4-byte protocol id,
// the frame's total length as a big-endian 32-bit integer, then the UTF-8 body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::logframe {

// "pq" followed by two zero bytes.
inline constexpr std::string_view kProtocolId{"pq\0\0", 4};
inline constexpr std::size_t kHeaderSize = 8;

// Body length plus the header; throws std::length_error when the total does not fit 32 bits.
std::uint32_t total_size(std::size_t body_size);

// The complete frame for `body` (already UTF-8); throws std::length_error like total_size.
std::string encode_frame(std::string_view body);

// The first message of every connection: "[*#%05d#*]" filled with the process id.
std::string process_tag(long long pid);

}  // namespace orvo::logframe

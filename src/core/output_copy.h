// Copying what the runtime library hands back out of its own buffers: float32 output tensors and
// the performance text. The library's buffers are only read, never past the bounds it reports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::core {

enum class OutputCopy {
  ok,
  null_buffer,   // the library left no buffer although values were expected
  short_buffer,  // the library's buffer holds fewer bytes than the output's values need
};

// Copies `count` float32 values (host byte order) from the start of the `source_bytes` bytes at
// `source` into `target`; bytes past them are ignored. Nothing is written unless the whole copy
// can be made. A count of 0 copies nothing and accepts any buffer, null included.
OutputCopy copy_float32_output(const void* source, std::uint64_t source_bytes, std::size_t count,
                               float* target);

// The text's length in bytes: up to its first NUL, at most `max_bytes`; 0 for a null text. Reads
// no byte past either bound.
std::size_t bounded_text_length(const char* text, std::uint64_t max_bytes);

}  // namespace orvo::core

// Element types of the runtime interface: widths and conversion to float32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simrt {

// Byte width of a type code, 0 for a code the interface does not know.
std::size_t element_width(int type);

// The `count` elements of type `type` at `data`, converted to float32.
std::vector<float> to_float(int type, const std::uint8_t* data, std::size_t count);

}  // namespace simrt

/*
 * Maps the interface's element type codes to byte widths and turns raw input bytes into float32
 * values. to_float reads each element with memcpy, so the data need not be aligned. It widens
 * integers with a cast and float16 with half_to_float. An unknown type code gives width 0, and
 * to_float returns `count` zeros for it.
 */
#include "element_types.h"

#include <cstring>

#include "orvo_rt_abi.h"

namespace simrt {

namespace {

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
  std::uint32_t exponent = (h >> 10) & 0x1F;
  std::uint32_t mantissa = h & 0x3FF;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000 | (mantissa << 13);  // infinity or NaN
  } else if (exponent != 0) {
    // For a normal half, the exponent bias moves from 15 to 127, hence +112, and the 10-bit
    // mantissa is left-aligned into 23 bits. For example, 0x3C00 has exponent 15, which becomes
    // 127, and mantissa 0, giving 1.0f.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;  // signed zero
  } else {
    // Subnormal: shift until the leading one becomes the implicit bit.
    exponent = 113;
    // The exponent starts at 113, which is 127 minus 14, and drops by one per shift. The smallest
    // subnormal, 0x0001, needs 10 shifts, so its exponent is 103, giving 2^-24.
    while (!(mantissa & 0x400)) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

template <typename T>
void convert(const std::uint8_t* data, std::size_t count, std::vector<float>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    T value;
    std::memcpy(&value, data + i * sizeof(T), sizeof(T));
    // Integers wider than 24 bits may round in this cast. For example, int32 16777217 becomes
    // 16777216.0f.
    out[i] = static_cast<float>(value);
  }
}

}  // namespace

std::size_t element_width(int type) {
  switch (type) {
    case ORVO_TYPE_FLOAT32:
    case ORVO_TYPE_INT32:
    case ORVO_TYPE_UINT32:
      return 4;
    case ORVO_TYPE_FLOAT16:
    case ORVO_TYPE_INT16:
    case ORVO_TYPE_UINT16:
      return 2;
    case ORVO_TYPE_INT8:
    case ORVO_TYPE_UINT8:
    case ORVO_TYPE_BOOL:
      return 1;
    case ORVO_TYPE_INT64:
      return 8;
    default:
      return 0;
  }
}

std::vector<float> to_float(int type, const std::uint8_t* data, std::size_t count) {
  std::vector<float> out(count);
  switch (type) {
    case ORVO_TYPE_FLOAT32:
      if (count) std::memcpy(out.data(), data, count * sizeof(float));
      break;
    case ORVO_TYPE_FLOAT16:
      for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t h;
        std::memcpy(&h, data + 2 * i, 2);
        out[i] = half_to_float(h);
      }
      break;
    case ORVO_TYPE_INT8:
      convert<std::int8_t>(data, count, out);
      break;
    case ORVO_TYPE_UINT8:
      convert<std::uint8_t>(data, count, out);
      break;
    case ORVO_TYPE_INT16:
      convert<std::int16_t>(data, count, out);
      break;
    case ORVO_TYPE_UINT16:
      convert<std::uint16_t>(data, count, out);
      break;
    case ORVO_TYPE_INT32:
      convert<std::int32_t>(data, count, out);
      break;
    case ORVO_TYPE_UINT32:
      convert<std::uint32_t>(data, count, out);
      break;
    case ORVO_TYPE_INT64:
      convert<std::int64_t>(data, count, out);
      break;
    case ORVO_TYPE_BOOL:
      // Any non-zero byte counts as true and gives 1.0f.
      for (std::size_t i = 0; i < count; ++i) out[i] = data[i] ? 1.0f : 0.0f;
      break;
    default:
      break;
  }
  return out;
}

}  // namespace simrt

/*
 * Tests the log frame encoder and its helpers. A frame is an eight-byte header followed by the
 * body unchanged; the header is four fixed bytes and then a big-endian 32-bit total that counts
 * the header itself. total_size rejects totals that do not fit 32 bits, and process_tag zero-pads
 * a process number to at least five digits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "log_frame.h"

namespace {

using orvo::logframe::encode_frame;
using orvo::logframe::process_tag;
using orvo::logframe::total_size;

TEST(LogFrame, HeaderCarriesProtocolIdAndBigEndianTotal) {
  const std::string body = "[TRAINER]caf\xc3\xa9";  // 14 bytes of UTF-8
  const std::string frame = encode_frame(body);
  // 22 = 8 header bytes + 14 body bytes, which is why the last header byte is 0x16.
  ASSERT_EQ(frame.size(), 22u);
  EXPECT_EQ(frame.substr(0, 8), std::string("pq\0\0\0\0\0\x16", 8));
  EXPECT_EQ(frame.substr(8), body);
  EXPECT_EQ(encode_frame(""), std::string("pq\0\0\0\0\0\x08", 8));
  // Every byte of the length field is used, most significant first.
  const std::string big(0x010203 - 8, 'x');
  // A body of 0x010203 - 8 bytes makes a total of exactly 0x010203.
  EXPECT_EQ(encode_frame(big).substr(4, 4), std::string("\0\x01\x02\x03", 4));
}

TEST(LogFrame, TotalMustFitThirtyTwoBits) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The largest body is 2^32 - 1 - 8 bytes; one more byte throws length_error, and so does the
  // largest size_t, which must not wrap.
  EXPECT_EQ(total_size(kMax - 8), kMax);
  EXPECT_THROW(total_size(kMax - 7), std::length_error);
  EXPECT_THROW(total_size(std::numeric_limits<std::size_t>::max()), std::length_error);
}

TEST(LogFrame, ProcessTagIsZeroPaddedToFiveDigits) {
  EXPECT_EQ(process_tag(4242), "[*#04242#*]");
  EXPECT_EQ(process_tag(7), "[*#00007#*]");
  EXPECT_EQ(process_tag(123456), "[*#123456#*]");
  EXPECT_EQ(process_tag(4194304), "[*#4194304#*]");
}

}  // namespace

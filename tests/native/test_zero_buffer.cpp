/*
 * Tests that ZeroBuffer gives zero-filled, writable memory for sizes of zero, small, just under,
 * at and above kMapThreshold. It also checks that memory reused after a buffer is destroyed still
 * starts zeroed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "zero_buffer.h"

using orvo::core::ZeroBuffer;

TEST(ZeroBuffer, SmallAndMappedBuffersStartZeroedAndWritable) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{4}, ZeroBuffer::kMapThreshold - 1,
                            ZeroBuffer::kMapThreshold, std::size_t{5} << 20}) {
    std::vector<ZeroBuffer> kept;
    for (int round = 0; round < 3; ++round) {  // reused memory must come back zeroed as well
      ZeroBuffer buffer(bytes);
      auto* bytes_of = static_cast<unsigned char*>(buffer.data());
      // data() must be non-null even when bytes is 0.
      ASSERT_NE(bytes_of, nullptr);
      EXPECT_TRUE(std::all_of(bytes_of, bytes_of + bytes, [](unsigned char b) { return b == 0; }))
          << bytes;
      std::fill(bytes_of, bytes_of + bytes, 0xAB);
      // Only the first buffer is kept, so round 2 may get back round 1's memory, which was just
      // filled with 0xAB. Round 3 may likewise reuse round 2's.
      if (round == 0) kept.push_back(std::move(buffer));
    }
  }
}

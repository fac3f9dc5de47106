#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "output_copy.h"

using orvo::core::bounded_text_length;
using orvo::core::copy_float32_output;
using orvo::core::OutputCopy;

TEST(CopyFloat32Output, CopiesOnlyTheValuesAndIgnoresTrailingBytes) {
  const float source[] = {1.5f, -2.0f, 3.25f, 99.0f};
  std::vector<float> target(3, 0.0f);
  EXPECT_EQ(copy_float32_output(source, sizeof(source), 3, target.data()), OutputCopy::ok);
  EXPECT_EQ(target, (std::vector<float>{1.5f, -2.0f, 3.25f}));
}

TEST(CopyFloat32Output, RefusesBuffersThatCannotHoldTheValuesAndWritesNothing) {
  const float source[] = {1.0f, 2.0f};
  struct Case {
    const void* source;
    std::uint64_t bytes;
    std::size_t count;
    OutputCopy expected;
  };
  const Case cases[] = {
      {nullptr, 8, 2, OutputCopy::null_buffer},
      {source, 7, 2, OutputCopy::short_buffer},
      {source, 0, 1, OutputCopy::short_buffer},
      // a count whose byte size does not fit in 64 bits must not wrap round to a small copy
      {source, 8, static_cast<std::size_t>(-1) / 2, OutputCopy::short_buffer},
  };
  for (const Case& c : cases) {
    float target[2] = {-7.0f, -7.0f};
    EXPECT_EQ(copy_float32_output(c.source, c.bytes, c.count, target), c.expected)
        << c.bytes << " bytes, " << c.count << " values";
    EXPECT_EQ(target[0], -7.0f);
    EXPECT_EQ(target[1], -7.0f);
  }
}

TEST(CopyFloat32Output, NothingToCopyAcceptsAnyBuffer) {
  EXPECT_EQ(copy_float32_output(nullptr, 0, 0, nullptr), OutputCopy::ok);
}

TEST(BoundedTextLength, StopsAtTheFirstNulOrTheBound) {
  const char text[] = "abc\0def";
  EXPECT_EQ(bounded_text_length(nullptr, 10), 0u);
  EXPECT_EQ(bounded_text_length(text, 0), 0u);
  EXPECT_EQ(bounded_text_length(text, 2), 2u);
  EXPECT_EQ(bounded_text_length(text, 3), 3u);
  EXPECT_EQ(bounded_text_length(text, 100), 3u);  // shorter text than claimed: what is there
}

TEST(BoundedTextLength, ReadsNoBytePastTheBound) {
  // No NUL anywhere: the bound alone must end the scan inside the buffer.
  std::vector<char> unterminated(64, 'x');
  EXPECT_EQ(bounded_text_length(unterminated.data(), unterminated.size()), 64u);
}

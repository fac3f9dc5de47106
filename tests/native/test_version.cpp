/*
 * Tests compare_decimal, which orders signed decimal integer texts of any length by value, and
 * compare_versions, which compares three-part version texts part by part.
 */
#include <gtest/gtest.h>

#include "version.h"

using orvo::core::compare_decimal;
using orvo::core::compare_versions;
using orvo::core::VersionText;

TEST(CompareDecimal, OrdersBySignThenMagnitudeOfAnySize) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The 20- and 21-digit values exceed the 64-bit range, so the order cannot come from converting
  // to a machine integer. Among negatives a longer magnitude is the smaller value.
  const Case cases[] = {
      {"0", "0", 0},
      {"9", "10", -1},
      {"10", "9", 1},
      {"-1", "0", -1},
      {"0", "-1", 1},
      {"-10", "-9", -1},
      {"-9", "-10", 1},
      {"-7", "-7", 0},
      {"123456789012345678901234567890", "123456789012345678901234567889", 1},
      {"99999999999999999999", "100000000000000000000", -1},
      {"-99999999999999999999", "-100000000000000000000", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_decimal(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

// Parts compare as numbers, so 10 beats 9 and -1 is below 0. A later part counts only when every
// earlier part is equal.
TEST(CompareVersionTexts, FirstDifferingPartDecides) {
  EXPECT_EQ(compare_versions(VersionText{"1", "2", "3"}, VersionText{"1", "2", "3"}), 0);
  EXPECT_EQ(compare_versions(VersionText{"1", "100", "0"}, VersionText{"2", "0", "0"}), -1);
  EXPECT_EQ(compare_versions(VersionText{"1", "2", "100"}, VersionText{"1", "3", "0"}), -1);
  EXPECT_EQ(compare_versions(VersionText{"1", "3", "0"}, VersionText{"1", "2", "100"}), 1);
  EXPECT_EQ(compare_versions(VersionText{"1", "2", "10"}, VersionText{"1", "2", "9"}), 1);
  EXPECT_EQ(compare_versions(VersionText{"2", "-1", "0"}, VersionText{"2", "0", "0"}), -1);
}

#include <gtest/gtest.h>

#include "version.h"

using orvo::core::compare_versions;

TEST(CompareVersions, OrdersPartByPartWithoutCarry) {
  EXPECT_EQ(compare_versions({1, 2, 3}, {1, 2, 3}), 0);
  EXPECT_EQ(compare_versions({1, 2, 10}, {1, 2, 9}), 1);
  EXPECT_EQ(compare_versions({1, 100, 0}, {2, 0, 0}), -1);
  EXPECT_EQ(compare_versions({1, 3, 0}, {1, 2, 100}), 1);
}

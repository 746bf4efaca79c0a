#include <gtest/gtest.h>

#include <algorithm>

#include "usage.h"
#include "usage_copy.h"

TEST(Usage, PrintsTheTextByteForByte) {
  ASSERT_EQ(kUsageLineCount, 114);
  testing::internal::CaptureStdout();
  print_usage();
  std::string got = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, expected_usage());
  // Line 1 carries its own extra break, lines 93 and 114 one each.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 114 + 3);
  EXPECT_EQ(got.substr(got.size() - 86), "\n\n" + std::string(83, '*') + "\n");
}

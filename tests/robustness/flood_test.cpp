// A flood of requests from the tool with heartbeats flowing: the benchmark
// program does the checking (every answer once and in order, whole frames,
// flat memory and descriptors, a clean quit); here it runs a shorter flood.
#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

namespace {

TEST(Flood, EveryRequestAnsweredOnceInOrderWithFlatResources) {
  TESTKIT_REQUIRE_NAMESPACES();
  std::string out;
  int rc = testkit::run({testkit::bench_dir() + "/rigtestd_flood", "--requests", "20000", "--min-seconds",
                         "6", "--rigtestd", testkit::shell_bin_dir() + "/rigtestd"},
                        &out, {}, 120000);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
}

}  // namespace

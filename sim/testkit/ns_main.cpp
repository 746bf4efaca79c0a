// main() of integration test executables: each test process gets its own
// private network and mount namespaces before gtest starts any thread, so
// tests run in parallel under ctest without sharing a port or a path.
#include <gtest/gtest.h>
#include <string.h>

#include "testkit.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  if (!listing) {
    std::string why;
    if (!testkit::enter_private_namespaces(&why))
      fprintf(stderr, "integration tests will skip: %s\n", why.c_str());
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

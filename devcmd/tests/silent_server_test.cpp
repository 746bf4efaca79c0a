// A main application that takes the request and never answers: devcmd gives
// up after its minute of silence, says so and exits with status 0, so a
// command line that rigtestd runs in the middle of a test cannot hold the
// test forever.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testkit.h"

namespace {

TEST(DevcmdSilentServer, GivesUpAfterAMinuteOfSilence) {
  TESTKIT_REQUIRE_NAMESPACES();
  testkit::Child server =
      testkit::spawn({testkit::sim_dir() + "/cmd_server", "--log", "/var/silent.log", "--never", "*"});
  ASSERT_TRUE(testkit::wait_for_path("/var/cmd_server", 5000));
  std::string out;
  bool timed_out = false;
  // Started by its bare name, as the shell of rigtestd starts it.
  testkit::Child c = testkit::spawn({"/bin/sh", "-c", "exec getIp"}, {"PATH=" + testkit::bin_dir()});
  int rc = testkit::wait(c, 120000, &out, &timed_out);
  EXPECT_FALSE(timed_out) << "devcmd waited for the reply without end";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "\nno reply from the main application for 60 seconds\n");
  EXPECT_NE(testkit::read_file("/var/silent.log").find("code=12 "), std::string::npos)
      << "the request did not reach the server";
  testkit::stop(server);
}

}  // namespace

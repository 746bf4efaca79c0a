// The PC test tool driving the real server: results decoded, the record it
// keeps, its exit status, and the quit it sends at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "t1_server.h"
#include "testkit.h"

namespace {

std::string tool() { return testkit::tools_dir() + "/t1tool/t1tool"; }

TEST(T1Tool, RunsTestsKeepsARecordAndReportsFailures) {
  TESTKIT_REQUIRE_NAMESPACES();
  // The lens steps take a while, as a working lens does.
  testkit::Child app = testkit::spawn(
      {testkit::sim_dir() + "/cmd_server", "--reply", "46=aging time is 120", "--delay", "205=1500"});
  ASSERT_TRUE(testkit::wait_for_path("/var/cmd_server", 5000));
  struct Case {
    std::vector<std::string> tests;
    int status;
    std::vector<std::string> lines;  // expected in the output, UTF-8
    std::vector<std::string> options = {};
  } cases[] = {
      {{"lens-init", "0xff0004"},
       0,
       {"镜头曲线矫正初始化: Pass  [PASS]", "获取老化时间: 120  [PASS]", "passed 2, failed 0"}},
      {{"T1_TC_GET_CURR_TEMP_FRONT", "6914"},
       1,
       {"获取前端板温度: 获取温度失败  [FAIL]", "保存曲线: Pass  [PASS]", "passed 1, failed 1"}},
      {{"no-such-test"}, 2, {}},
      // A lens step is waited for as long as the camera waits for it, past
      // a wait that suits the board tests.
      {{"lens-far"}, 0, {"无穷远镜头曲线矫正: Pass  [PASS]"}, {"--timeout", "0.5"}},
  };
  for (const Case& c : cases) {
    // Each run gets its own server: the tool ends the session with quit.
    std::string srvlog;
    testkit::Child server = testkit::spawn({testkit::program("rigtestd")});
    unlink("/var/record.jsonl");
    std::vector<std::string> argv = {"/usr/bin/python3", tool(), "--json", "/var/record.jsonl"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), c.tests.begin(), c.tests.end());
    std::string out;
    int status = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
      status = testkit::run(argv, &out, {}, 30000);
      if (status != 2 || out.find("cannot connect") == std::string::npos) break;
      usleep(20000);
    }
    EXPECT_EQ(status, c.status) << out;
    for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << out;
    if (c.status != 2) {
      EXPECT_EQ(testkit::wait(server, 5000, &srvlog), 0) << srvlog;  // quit was sent
      std::string rec = testkit::read_file("/var/record.jsonl");
      EXPECT_EQ(std::count(rec.begin(), rec.end(), '\n'), (long)c.tests.size()) << rec;
      EXPECT_NE(rec.find("\"verdict\": \"pass\""), std::string::npos) << rec;
    } else {
      testkit::stop(server);
    }
  }
  testkit::stop(app);
}

}  // namespace

// The simulated board's scenario: every kind of line it understands, and
// the lines it must refuse out loud rather than play a board nobody asked
// for.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include "board_rig.h"

namespace {

struct Line {
  const char* text;
  bool understood;
};

const Line kLines[] = {
    {"log /var/scenario-test.log", true},
    {"kesio absent", true},
    {"stm8 present", true},
    {"uart2 gone", false},
    {"pin 69 loop 70", true},
    {"pin 256 loop 70", false},
    {"pin 69 loop 256", false},
    {"pin 49 seq 1 0 1", true},
    {"pin 49 seq 1 -1", false},
    {"pin 69 stuck 4294967295", true},
    {"pin 69 stuck 4294967296", false},
    {"pin 69 level", false},
    {"rs485_tx_pin 255", true},
    {"rs485_tx_pin 256", false},
    {"kesio_fail GET 69 1 32", true},
    {"kesio_fail GET 69 33", false},
    {"kesio_fail READ 69 1", false},
    {"kesio_fail SET * 2", true},
    {"stm8_fail READ * 1 ret -1", true},
    {"stm8_fail READ 8 1 ret 0", false},
    {"stm8_fail WRITE 8 1", false},
    {"stm8_reg 14 0x80", true},
    {"stm8_reg 15 0", false},
    {"stm8_adc 65535", true},
    {"stm8_adc 65536", false},
    {"abf idle", true},
    {"abf press 2500", true},
    {"abf press -1", false},
    {"abf pressed", false},
    {"rtc stopped 59", true},
    {"rtc running 60", false},
    {"rtc absent", true},
    {"rtc_rate 61", false},
    {"rtc_fail 3", true},
    {"rtc_fail", false},
    {"uart2_answer valid bad_check short wrong_start silent", true},
    {"uart2_answer loud", false},
    {"uart2_pace instant", true},
    {"uart2_split 16 300", false},
    {"uart2_short_write 2", true},
    {"sd second", true},
    {"sd third", false},
    {"sd_layout nofs", true},
    {"sd_size_mb 0", false},
    {"sd_stale_mb 1024", true},
    {"sd_corrupt_reads 3", true},
    {"sd_corrupt_reads 2147483648", false},
    {"wallclock_back 3600 after 1000", true},
    {"wallclock_back 3600 before 1000", false},
    {"alloc_fail_1m", true},
    {"alloc_fail_1m now", false},
    {"shell_fail 1 2", true},
    {"no_such_setting 1", false},
};

TEST(Scenario, EveryRefusedLineIsReportedByItsNumber) {
  TESTKIT_REQUIRE_NAMESPACES();
  std::string text;
  std::vector<int> refused;
  int n = 0;
  for (const Line& l : kLines) {
    text += std::string(l.text) + "   # a comment\n";
    ++n;
    if (!l.understood) refused.push_back(n);
  }
  unlink("/var/scenario-test.log");
  ASSERT_TRUE(testkit::write_file("/var/scenario-test.scn", text));
  // Any program the board is preloaded into reads the scenario as it
  // starts; devcmd under no command's name just prints its usage.
  std::string out;
  testkit::run({testkit::program("devcmd")}, &out,
               {"LD_PRELOAD=" + testkit::board_preload(), "SIM_BOARD_SCENARIO=/var/scenario-test.scn"});
  std::vector<int> reported;
  const boardrig::BoardLog log = boardrig::read_board_log("/var/scenario-test.log");
  for (const boardrig::LogRecord& r : log.records()) {
    int at = 0;
    if (r.dev == "scenario" && sscanf(r.line.c_str(), "scenario error: line not understood: %d:", &at) == 1)
      reported.push_back(at);
  }
  EXPECT_EQ(reported, refused);
  // And on standard error, for whoever runs a board by hand.
  EXPECT_NE(out.find("simboard: scenario error: line not understood: 4: uart2 gone"), std::string::npos)
      << out;
}

}  // namespace

// IR-cut and aging requests: command lines through the shell and the devcmd
// links, checked where they arrive, at the main application's stand-in.
#include <gtest/gtest.h>

#include "board_rig.h"

namespace {

using boardrig::has;

struct ShellCase {
  const char* name;
  int code;
  const char* parameters;
  const char* scenario;
  const char* test_name;
  const char* value;
  std::vector<std::string> shell;    // command lines started, in order
  std::vector<std::string> mainapp;  // requests that reached the main application, in order
  std::vector<const char*> output;
  std::vector<std::string> mainapp_args = {};
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class ShellCommands : public testing::TestWithParam<ShellCase> {};

TEST_P(ShellCommands, ReachTheMainApplicationInOrder) {
  const ShellCase& c = GetParam();
  BOARD_SESSION(rig, c.scenario, c.mainapp_args);
  std::string doc = rig.run(c.code, c.parameters);
  EXPECT_EQ(boardrig::test_name(doc), c.test_name);
  EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{c.value});
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  std::vector<std::string> shell;
  for (const boardrig::LogRecord& r : log.records())
    if (r.dev == "system") shell.push_back(r.line.substr(7));
  EXPECT_EQ(shell, c.shell);
  EXPECT_EQ(rig.mainapp_requests(), c.mainapp);
  for (const char* t : c.output) EXPECT_TRUE(has(out, t)) << t << "\n" << testkit::utf8_from_gbk(out);
}

const std::string kDay = "\"dayICR\"", kNight = "\"nightICR\"";
const std::string kDayReq = "55 []", kNightReq = "56 []";
const char* const kLeft[] = {"ICR向左切换开始.\n", "ICR向左切换完毕.\n"};
const char* const kRight[] = {"ICR向右切换开始.\n", "ICR向右切换完毕.\n"};

const ShellCase kCases[] = {
    {"box_both_ways",
     0x700,
     nullptr,
     "",
     "测试枪机IRCUT左右",
     "Pass",
     {kDay, kNight},
     {kDayReq, kNightReq},
     {kLeft[0], kLeft[1], kRight[0], kRight[1]}},
    {"box_left", 0x800, nullptr, "", "测试枪机IRCUT左", "Pass", {kDay}, {kDayReq}, {kLeft[1]}},
    {"box_right", 0x900, nullptr, "", "测试枪机IRCUT右", "Pass", {kNight}, {kNightReq}, {kRight[1]}},
    {"dome_both_ways",
     0xa00,
     nullptr,
     "",
     "测试半球IRCUT左右",
     "Pass",
     {kDay, kNight},
     {kDayReq, kNightReq},
     {kLeft[1], kRight[1]}},
    {"dome_left", 0xb00, nullptr, "", "测试半球IRCUT左", "Pass", {kDay}, {kDayReq}, {}},
    {"dome_right", 0xc00, nullptr, "", "测试半球IRCUT右", "Pass", {kNight}, {kNightReq}, {}},
    // Whether the main application took the request is not the test's to say.
    {"box_moves_main_application_hangs_up",
     0x700,
     nullptr,
     "",
     "测试枪机IRCUT左右",
     "Pass",
     {kDay, kNight},
     {kDayReq, kNightReq},
     {kRight[1]},
     {"--close", "*"}},
    // A shell that cannot start fails the move; no later move is requested.
    {"box_left_move_cannot_start",
     0x700,
     nullptr,
     "shell_fail 1",
     "测试枪机IRCUT左右",
     "Fail",
     {kDay + " refused"},
     {},
     {"<T1> ERR:day_icr failed!\n"}},
    {"dome_right_move_cannot_start",
     0xa00,
     nullptr,
     "shell_fail 2",
     "测试半球IRCUT左右",
     "Fail",
     {kDay, kNight + " refused"},
     {kDayReq},
     {kLeft[1], "<T1> ERR:night_icr failed!\n"}},
    {"aging_mode",
     0xff0003,
     "3",
     "",
     "设置老化模式",
     "Pass",
     {"\"setAgingMode 3\""},
     {"43 [\"3\"]"},
     {"mode: 3.\n"}},
    {"aging_mode_without_parameter",
     0xff0003,
     nullptr,
     "",
     "设置老化模式",
     "Pass",
     {"\"setAgingMode 0\""},
     {"43 [\"0\"]"},
     {"mode: 0.\n"}},
    // Passed on unchanged; devcmd itself refuses a negative mode, and only a
    // shell that could not start fails the test.
    {"aging_mode_negative",
     0xff0003,
     "-5",
     "",
     "设置老化模式",
     "Pass",
     {"\"setAgingMode -5\""},
     {},
     {"mode: -5.\n"}},
    {"aging_time",
     0xff0005,
     "120",
     "",
     "设置老化时间",
     "Pass",
     {"\"setAgingTime 120\""},
     {"45 [\"120\"]"},
     {"time: 120.\n"}},
    {"aging_time_cannot_start",
     0xff0005,
     "30",
     "shell_fail 1",
     "设置老化时间",
     "Fail",
     {"\"setAgingTime 30\" refused"},
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Board, ShellCommands, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ShellCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace

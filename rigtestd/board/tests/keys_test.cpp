// Reset-key and ABF-key tests through the real server.
#include <gtest/gtest.h>
#include <string.h>

#include "board_rig.h"

namespace {

using boardrig::count;
using boardrig::has;

struct ResetCase {
  const char* name;
  const char* scenario;
  std::vector<std::string> bits;  // samples 1 to 5 as the document shows them
  std::vector<const char*> output;
  int gets;  // GET requests on the key pin
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetKey : public testing::TestWithParam<ResetCase> {};

TEST_P(ResetKey, SampleMask) {
  const ResetCase& c = GetParam();
  BOARD_SESSION(rig, c.scenario);
  std::string doc = rig.run(0x1000);
  EXPECT_EQ(boardrig::test_name(doc), "测试reset键");
  EXPECT_EQ(boardrig::values(doc), c.bits);
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  for (const char* t : c.output) EXPECT_TRUE(has(out, t)) << t << "\n" << testkit::utf8_from_gbk(out);
  EXPECT_EQ(log.gets(49), c.gets);
  EXPECT_EQ(log.count("kesio GET"), c.gets) << "only the key pin is read";
}

const std::vector<std::string> kNone = {"0", "0", "0", "0", "0"};

const ResetCase kResetCases[] = {
    {"released_throughout",
     "pin 49 seq 0",
     kNone,
     {"\n=================恢复设备缺省参数引脚测试开始=================\n",
      "恢复设备缺省参数引脚测试成功.Read value = 0\n",
      "\n=================恢复设备缺省参数引脚测试结束=================\n", "!!!测试完全成功!!!\n"},
     5},
    {"held_throughout",
     "pin 49 stuck 1",
     {"1", "1", "1", "1", "1"},
     {"恢复设备缺省参数引脚测试成功.Read value = 1\n", "!!!测试完全成功!!!\n"},
     5},
    {"pressed_at_samples_1_3_5", "pin 49 seq 1 0 1 0 1", {"1", "0", "1", "0", "1"}, {}, 5},
    // The failed sample leaves its bit and the clean-run bit clear.
    {"third_read_fails",
     "pin 49 stuck 1\nkesio_fail GET 49 3",
     {"1", "1", "0", "1", "1"},
     {"恢复设备缺省参数引脚测试失败\n", "总计:成功次数=4，失败次数=1\n"},
     5},
    {"direction_fails",
     "kesio_fail DIR_IN 49 1",
     kNone,
     {"初始化恢复设备缺省参数引脚测试失败(KESIO_GPIO_DIR ERR)\n"},
     0},
    {"no_driver", "kesio absent", kNone, {"Open /dev/kesio: No such file or directory\n"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Board, ResetKey, testing::ValuesIn(kResetCases),
                         [](const testing::TestParamInfo<ResetCase>& i) {
                           return std::string(i.param.name);
                         });

struct AbfCase {
  const char* name;
  const char* scenario;
  const char* value;
  const char* last_line;
};

void PrintTo(const AbfCase& c, std::ostream* os) { *os << c.name; }

class AbfKey : public testing::TestWithParam<AbfCase> {};

TEST_P(AbfKey, PressWithinTheWindow) {
  const AbfCase& c = GetParam();
  BOARD_SESSION(rig, c.scenario);
  // The window is five to six seconds; far more means the test lost track
  // of it.
  std::string doc = rig.run(0x3400, nullptr, 20000);
  EXPECT_EQ(boardrig::test_name(doc), "测试ABF键");
  EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{c.value});
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  EXPECT_TRUE(has(out, c.last_line)) << testkit::utf8_from_gbk(out);
  if (strstr(c.scenario, "wallclock_back")) {
    EXPECT_EQ(log.count("wall clock set back"), 1) << "the step fell inside the window";
  }
  if (std::string(c.value) == "Pass") {
    // A press stays pending (the device is never read): it is seen once.
    EXPECT_EQ(count(out, "检测到ABF按键次数"), 1);
    EXPECT_TRUE(has(out, "检测到ABF按键次数 1\n"));
  }
}

const AbfCase kAbfCases[] = {
    {"pressed_before_the_test", "abf pending", "Pass", "检测成功\n"},
    {"pressed_during_the_window", "abf press 2500", "Pass", "检测成功\n"},
    {"never_pressed", "abf idle", "Fail", "检测失败\n"},
    {"no_device", "abf absent", "Fail", "open /dev/abf_trigger error.\n"},
    // The wall clock stepping back an hour inside the window (an NTP step,
    // the clock test's neighbour setting the time) must not stretch it.
    {"clock_set_back_never_pressed", "abf idle\nwallclock_back 3600 after 1000", "Fail", "检测失败\n"},
    // The wall clock passes the last second of a 32-bit time_t inside the
    // window, before the press.
    {"wall_clock_crossing_2038", "wallclock_from 2038-01-19 03:14:05\nabf press 2500", "Pass", "检测成功\n"},
    {"clock_set_back_after_a_press", "abf press 500\nwallclock_back 3600 after 1000", "Pass", "检测成功\n"},
};

INSTANTIATE_TEST_SUITE_P(Board, AbfKey, testing::ValuesIn(kAbfCases),
                         [](const testing::TestParamInfo<AbfCase>& i) { return std::string(i.param.name); });

}  // namespace

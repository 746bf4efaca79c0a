// Alarm loopback tests through the real server on the simulated board.
#include <gtest/gtest.h>

#include "board_rig.h"

namespace {

using boardrig::has;

// One alarm scenario with what the result document, the output and the board log must show. The
// log_has and log_not entries are BoardLog queries: the first kind must match at least one record,
// the second none. The triggers count covers pin 70 only, also for the two-channel code, and a
// negative value leaves it unchecked.
struct AlarmCase {
  const char* name;
  int code;
  const char* scenario;
  const char* value;
  int triggers;  // times the channel-1 output is driven to the triggered level
  std::vector<const char*> output;
  std::vector<const char*> log_has;
  std::vector<const char*> log_not;
};

// gtest finds this by argument-dependent lookup and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const AlarmCase& c, std::ostream* os) { *os << c.name; }

class Alarm : public testing::TestWithParam<AlarmCase> {};

// Runs the code once and checks the document first. The log and the output are judged only after
// finish() has ended the session, because until then the server may still be writing both.
TEST_P(Alarm, ResultOutputAndDriverRequests) {
  const AlarmCase& c = GetParam();
  BOARD_SESSION(rig, c.scenario);
  std::string doc = rig.run(c.code);
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(boardrig::test_name(doc), c.code == 0x201 ? "测试报警量" : "测试报警量(二进二出)");
  EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{c.value});

  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  if (c.triggers >= 0) {
    // Counts the SET requests themselves, whatever they returned, so one_trigger_fails still
    // expects 5 although one of them is refused.
    EXPECT_EQ(log.sets(70, 1), c.triggers);
  }
  for (const char* t : c.output) EXPECT_TRUE(has(out, t)) << t << "\n" << testkit::utf8_from_gbk(out);
  for (const char* t : c.log_has) EXPECT_GT(log.count(t), 0) << t;
  for (const char* t : c.log_not) EXPECT_EQ(log.count(t), 0) << t;
}

// A run makes five cycles, each a trigger followed by a release, and a failed cycle does not end
// the run: one refused request gives 4 successes and 1 failure. With the input stuck at 1 each
// cycle already fails at its trigger step, so no release is sent. A failed direction request ends
// the test before the first cycle, hence 0 triggers.
const AlarmCase kCases[] = {
    {"looped_back",
     0x201,
     "",
     "Pass",
     5,
     {"报警输入1,报警输出1测试成功.\n", "!!!报警输入1,报警输出1测试全部成功!!!\n"},
     {"kesio DIR_IN pin=69", "kesio DIR_OUT pin=70 value=0", "kesio SET pin=70 value=0"},
     {"kesio * pin=71", "kesio * pin=72"}},
    {"input_stuck_high",
     0x201,
     "pin 69 stuck 1",
     "Fail",
     5,
     {"报警输入1,报警输出1测试失败,alarm_in.value:1.\n",
      "!!!报警输入1,报警输出1测试成功-0-次，失败-5-次!!!\n", "报警输入和输出1测试失败!"},
     {},
     {"kesio SET pin=70 value=0"}},
    {"input_stuck_low",
     0x201,
     "pin 69 stuck 0",
     "Fail",
     5,
     {"报警输入1,报警输出1测试失败,alarm_in.value :0.\n", "成功-0-次，失败-5-次"},
     {},
     {}},
    {"input_reads_other_level", 0x201, "pin 69 level 2", "Pass", 5, {"测试全部成功"}, {}, {}},
    {"one_read_fails",
     0x201,
     "kesio_fail GET 69 3",
     "Fail",
     5,
     {"<T1> DBG:get gpio 69 failure!\n", "报警输出1为触发状态,读取报警输入1失败.\n", "成功-4-次，失败-1-次"},
     {},
     {}},
    // SET requests alternate trigger, release: the third is cycle 2's trigger.
    {"one_trigger_fails",
     0x201,
     "kesio_fail SET 70 3",
     "Fail",
     5,
     {"<T1> DBG:set gpio 70 failure!\n", "设置报警输出1为触发状态失败.\n", "成功-4-次，失败-1-次"},
     {},
     {}},
    {"one_release_fails",
     0x201,
     "kesio_fail SET 70 2",
     "Fail",
     5,
     {"设置报警输出1为非触发状态失败.\n", "成功-4-次，失败-1-次"},
     {},
     {}},
    {"input_direction_fails",
     0x201,
     "kesio_fail DIR_IN 69 1",
     "Fail",
     0,
     {"<T1> ERR:set alarm_in gpio[69] direction input failure!\n"},
     {},
     {"kesio DIR_OUT", "kesio GET"}},
    {"output_direction_fails",
     0x201,
     "kesio_fail DIR_OUT 70 1",
     "Fail",
     0,
     {"<T1> DBG:set gpio pin 70 's direction to output failure!\n",
      "<T1> ERR:set alarm_out gpio[70] direction output failure!\n"},
     {},
     {"kesio GET"}},
    {"no_driver",
     0x201,
     "kesio absent",
     "Fail",
     0,
     {"Open /dev/kesio: No such file or directory\n"},
     {"open /dev/kesio absent"},
     {"kesio *"}},
    {"two_channels_looped_back",
     0x203,
     "",
     "Pass",
     5,
     {"!!!报警输入1,报警输出1测试全部成功!!!\n", "!!!报警输入2,报警输出2测试全部成功!!!\n"},
     {"kesio DIR_IN pin=71", "kesio DIR_OUT pin=72 value=0"},
     {}},
    {"first_channel_broken_second_untouched",
     0x203,
     "pin 69 stuck 1",
     "Fail",
     5,
     {"报警输入和输出1测试失败!"},
     {},
     {"kesio * pin=71", "kesio * pin=72"}},
    {"second_channel_broken",
     0x203,
     "pin 71 stuck 0",
     "Fail",
     5,
     {"!!!报警输入1,报警输出1测试全部成功!!!\n", "成功-0-次，失败-5-次", "报警输入和输出2测试失败!"},
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Board, Alarm, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AlarmCase>& i) {
                           // The name becomes part of the gtest test name, so it must be unique
                           // and hold only letters, digits and underscores.
                           return std::string(i.param.name);
                         });

}  // namespace

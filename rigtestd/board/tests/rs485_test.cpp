// RS485 loopback through the real server, the simulated board's fixture at
// the far end of the port, and the port hand-over through devcmd.
#include <gtest/gtest.h>

#include <utility>

#include "board_rig.h"

namespace {

using boardrig::count;
using boardrig::has;

// Pan left at speed 0x1B, then stop: the two Pelco-P frames of every cycle.
const std::vector<unsigned char> kCommand = {0xa0, 0x00, 0x00, 0x04, 0x1b, 0x00, 0xaf, 0x10,
                                             0xa0, 0x00, 0x00, 0x00, 0x0f, 0x00, 0xaf, 0x00};
const char kPortSettings[] =
    "rs485 port ispeed=9600 ospeed=9600 csize=8 parenb=0 cstopb=0 inpck=0 icanon=0 echo=0 echoe=0 "
    "isig=0 opost=0 ixon=0 ixoff=0 inlcr=0 igncr=0 icrnl=0 vmin=0 vtime=50";
const char kReceived[] = " RS485接收数据成功\n";

struct Rs485Case {
  const char* name;
  const char* scenario;
  const char* value;
  int received;                                     // cycles that got a good answer
  const char* totals;                               // the error counts printed, or null when no cycle ran
  std::vector<std::pair<std::string, int>> output;  // text and how often it is printed
  std::vector<std::pair<std::string, int>> log;     // board log query and how often it matches
  int heartbeats = 0;  // at least this many heartbeats while the test holds the main thread
  int sent = -1;       // times the fixture heard the whole command, when checked
};

void PrintTo(const Rs485Case& c, std::ostream* os) { *os << c.name; }

class Rs485 : public testing::TestWithParam<Rs485Case> {};

// Whatever the fixture does, the main application gives the port up before
// the port is opened and gets it back after it is closed.
TEST_P(Rs485, ResultOutputAndPortHandOver) {
  const Rs485Case& c = GetParam();
  BOARD_SESSION(rig, c.scenario);
  std::string doc = rig.run(0x400);
  EXPECT_EQ(boardrig::test_name(doc), "测试485");
  EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{c.value});
  EXPECT_GE(rig.heartbeats_during_last_run(), c.heartbeats);
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  const std::string text = testkit::utf8_from_gbk(out);

  int give = log.find("system \"setSerial485Status 0\"");
  int open = log.find("open /dev/uart2");
  int take = log.find("system \"setSerial485Status 1\"");
  EXPECT_GE(give, 0);
  EXPECT_GT(open, give);
  EXPECT_GT(take, open);
  int closed = log.find("close /dev/uart2");
  if (closed >= 0) {
    EXPECT_LT(closed, take);
  }
  EXPECT_EQ(log.count("system *"), 2);
  EXPECT_EQ(log.ran("setSerial485Status 0"), 1);
  EXPECT_EQ(log.ran("setSerial485Status 1"), 1);
  EXPECT_EQ(rig.mainapp_requests(), (std::vector<std::string>{"112 [\"0\"]", "112 [\"1\"]"}));

  EXPECT_EQ(count(out, kReceived), c.received) << text;
  if (c.totals) {
    EXPECT_TRUE(has(out, c.totals)) << text;
    EXPECT_TRUE(has(out, std::string(c.value) == "Pass" ? "RS485测试全部成功\n" : "RS485测试失败\n"));
  }
  for (const auto& t : c.output) EXPECT_EQ(count(out, t.first), t.second) << t.first << "\n" << text;
  for (const auto& q : c.log) EXPECT_EQ(log.count(q.first), q.second) << q.first;
  if (c.sent >= 0) {
    EXPECT_EQ(log.wrote("uart2", kCommand), c.sent);
  }
}

const Rs485Case kCases[] = {
    // The test holds the main thread for at least 12 s of the board's time
    // (five 2 s waits and the two 1 s pauses): two 5 s heartbeats at least.
    {"fixture_answers_every_cycle",
     "",
     "Pass",
     5,
     "发送错误次数 : 0\n接收错误次数 : 0\n",
     {},
     {{kPortSettings, 5},
      {"rs485 lost", 0},
      {"kesio DIR_OUT pin=54 value=1", 5},
      {"kesio DIR_OUT pin=54 value=0", 5}},
     2,
     5},
    // The fixture answers at the line rate; an answer that comes in pieces is
    // gathered until its 16 bytes are in or the second of waiting is over.
    {"answer_in_pieces_is_gathered",
     "uart2_split 5 300",
     "Pass",
     5,
     "发送错误次数 : 0\n接收错误次数 : 0\n",
     {},
     {{"rs485 answered valid 16 bytes at 9600 baud, a pause of 300 ms after 5:", 5}}},
    // Every cycle sees its own first frame only: the late second frame of
    // one cycle never completes the next cycle's answer.
    {"answer_part_late_fails_each_cycle_alone",
     "uart2_split 8 1500",
     "Fail",
     0,
     "发送错误次数 : 0\n接收错误次数 : 5\n",
     {{"RS485接收失败, ret = 8\nRS485接收的数据 : a0 0 0 4 1b 0 af 10 \n", 5}},
     {}},
    {"silent_fixture_times_out_every_cycle",
     "uart2_answer silent",
     "Fail",
     0,
     "发送错误次数 : 0\n接收错误次数 : 5\n",
     {{"select: timeout (wait 1s)\n", 5}},
     {}},
    // A bad check byte in the first frame: the second is never examined, so
    // two good cycles (2 frames each) and the bad one make five frame checks.
    {"wrong_answers_cost_one_cycle_each",
     "uart2_answer valid bad_check short wrong_start valid",
     "Fail",
     2,
     "发送错误次数 : 0\n接收错误次数 : 3\n",
     {{"Pelco-P command\n", 5},
      {"RS485接收的数据,ret = 16 : a0 0 0 4 1b 0 af 4a a0 0 0 0 f 0 af 0 \n", 1},
      {"RS485接收失败, ret = 10\nRS485接收的数据 : a0 0 0 4 1b 0 af 10 a0 0 \n", 1},
      {"command error!\n PTZ命令 错误\n", 1},
      {" PTZ命令 错误\n", 2}},
     {},
     0,
     5},
    // The failed cycle neither waits for nor reads an answer; the next one
    // raises the (still raised) enable line again and goes on. The half frame
    // did go out on the line, so the fixture hears 24 bytes then and keeps
    // quiet: one receive error follows the send error.
    {"short_write_costs_its_cycle_with_the_transmitter_left_on",
     "uart2_short_write 2",
     "Fail",
     3,
     "发送错误次数 : 1\n接收错误次数 : 1\n",
     {{"RS485发送失败\n", 1}},
     {{"kesio DIR_OUT pin=54 value=1", 5},
      {"kesio DIR_OUT pin=54 value=0", 4},
      {"rs485 received 24 bytes:", 1}}},
    {"missing_port_is_still_handed_back",
     "uart2 absent",
     "Fail",
     0,
     nullptr,
     {{"设备RS485不存在/dev/uart2\n", 1}},
     {{"kesio *", 0}, {"open /dev/kesio", 0}}},
    {"missing_gpio_driver_closes_the_port_and_hands_it_back",
     "kesio absent",
     "Fail",
     0,
     nullptr,
     {{"open /dev/kesio failure!, info :No such file or directory\n", 1}},
     {{"close /dev/uart2", 1}, {"rs485 received", 0}}},
};

INSTANTIATE_TEST_SUITE_P(Board, Rs485, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Rs485Case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace

// RS485 loopback through the real server, the simulated board's fixture at
// the far end of the port, and the port hand-over through devcmd.
#include <gtest/gtest.h>

#include "board_rig.h"

namespace {

using boardrig::count;
using boardrig::has;
using boardrig::log_count;
using boardrig::log_find;

const char kSent[] = "rs485 received 16 bytes: a0 00 00 04 1b 00 af 10 a0 00 00 00 0f 00 af 00";
const char kPortSettings[] =
    "rs485 port ispeed=9600 ospeed=9600 csize=8 parenb=0 cstopb=0 inpck=0 icanon=0 echo=0 echoe=0 "
    "isig=0 opost=0 ixon=0 ixoff=0 inlcr=0 igncr=0 icrnl=0 vmin=0 vtime=50";

// The main application gives the port up before the port is opened and gets
// it back after it is closed, whatever happened in between.
void expect_handed_back(const boardrig::Rig& rig, const std::vector<std::string>& log) {
  int give = log_find(log, "system \"setSerial485Status 0\"");
  int open = log_find(log, "open /dev/uart2");
  int take = log_find(log, "system \"setSerial485Status 1\"");
  ASSERT_GE(give, 0);
  ASSERT_GT(open, give);
  ASSERT_GT(take, open);
  int closed = log_find(log, "close /dev/uart2");
  if (closed >= 0) {
    EXPECT_LT(closed, take);
  }
  EXPECT_EQ(log_count(log, "system \""), 2);
  EXPECT_EQ(rig.mainapp_requests(), (std::vector<std::string>{"112 [\"0\"]", "112 [\"1\"]"}));
}

std::string run_rs485(boardrig::Rig& rig) {
  std::string doc = rig.run(0x400);
  EXPECT_EQ(boardrig::test_name(doc), "测试485");
  std::vector<std::string> v = boardrig::values(doc);
  return v.size() == 1 ? v[0] : "?";
}

TEST(Rs485, FixtureAnswersEveryCycle) {
  BOARD_SESSION(rig, "");
  EXPECT_EQ(run_rs485(rig), "Pass");
  // The test holds the main thread for at least 12 s (five 2 s waits and the
  // two 1 s pauses): any such stretch holds two 5 s heartbeats.
  EXPECT_GE(rig.heartbeats_during_last_run(), 2);
  std::vector<std::string> log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  expect_handed_back(rig, log);
  EXPECT_EQ(log_count(log, kSent), 5);
  EXPECT_EQ(log_count(log, kPortSettings), 5);
  EXPECT_EQ(log_count(log, "lost"), 0) << "nothing is written while the transmitter is off";
  EXPECT_EQ(log_count(log, "kesio DIR_OUT pin=54 value=1 "), 5);
  EXPECT_EQ(log_count(log, "kesio DIR_OUT pin=54 value=0 "), 5);
  EXPECT_EQ(count(out, " RS485接收数据成功\n"), 5);
  EXPECT_TRUE(has(out, "发送错误次数 : 0\n接收错误次数 : 0\n"));
  EXPECT_TRUE(has(out, "RS485测试全部成功"));
}

// The fixture answers at the line rate; an answer that comes in pieces is
// gathered until its 16 bytes are in or the second of waiting is over, and
// a piece that comes too late never counts towards the next cycle.
TEST(Rs485, AnswerInPiecesIsGatheredWithinTheWait) {
  BOARD_SESSION(rig, "uart2_split 5 300");
  EXPECT_EQ(run_rs485(rig), "Pass");
  std::vector<std::string> log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  EXPECT_EQ(log_count(log, "rs485 answered valid 16 bytes at 9600 baud, a pause of 300 ms after 5"), 5);
  EXPECT_EQ(count(out, " RS485接收数据成功\n"), 5);
}

TEST(Rs485, AnswerPartLateBeyondTheWaitFailsEachCycleOnItsOwn) {
  BOARD_SESSION(rig, "uart2_split 8 1500");
  EXPECT_EQ(run_rs485(rig), "Fail");
  std::vector<std::string> log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  expect_handed_back(rig, log);
  // Every cycle sees its own first frame only; the late second frame of one
  // cycle must not complete the next cycle's answer.
  EXPECT_EQ(count(out, "RS485接收失败, ret = 8\nRS485接收的数据 : a0 0 0 4 1b 0 af 10 \n"), 5)
      << testkit::utf8_from_gbk(out);
  EXPECT_EQ(count(out, " RS485接收数据成功\n"), 0);
  EXPECT_TRUE(has(out, "发送错误次数 : 0\n接收错误次数 : 5\n"));
}

TEST(Rs485, SilentFixtureTimesOutEveryCycle) {
  BOARD_SESSION(rig, "uart2_answer silent");
  EXPECT_EQ(run_rs485(rig), "Fail");
  std::vector<std::string> log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  expect_handed_back(rig, log);
  EXPECT_EQ(count(out, "select: timeout (wait 1s)\n"), 5);
  EXPECT_TRUE(has(out, "发送错误次数 : 0\n接收错误次数 : 5\n"));
  EXPECT_TRUE(has(out, "RS485测试失败"));
}

TEST(Rs485, WrongAnswersCostOneCycleEach) {
  BOARD_SESSION(rig, "uart2_answer valid bad_check short wrong_start valid");
  EXPECT_EQ(run_rs485(rig), "Fail");
  std::vector<std::string> log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  expect_handed_back(rig, log);
  EXPECT_EQ(log_count(log, kSent), 5);
  // A bad check byte in the first frame: the second is never examined, so
  // two good cycles (2 frames each) and the bad one make five frame checks.
  EXPECT_EQ(count(out, "Pelco-P command\n"), 5);
  EXPECT_TRUE(has(out, "RS485接收的数据,ret = 16 : a0 0 0 4 1b 0 af 4a a0 0 0 0 f 0 af 0 \n"));
  EXPECT_TRUE(has(out, "RS485接收失败, ret = 10\nRS485接收的数据 : a0 0 0 4 1b 0 af 10 a0 0 \n"));
  EXPECT_TRUE(has(out, "command error!\n PTZ命令 错误\n"));
  EXPECT_EQ(count(out, " PTZ命令 错误\n"), 2);
  EXPECT_EQ(count(out, " RS485接收数据成功\n"), 2);
  EXPECT_TRUE(has(out, "发送错误次数 : 0\n接收错误次数 : 3\n"));
}

TEST(Rs485, ShortWriteCostsItsCycleWithTheTransmitterLeftOn) {
  BOARD_SESSION(rig, "uart2_short_write 2");
  EXPECT_EQ(run_rs485(rig), "Fail");
  std::vector<std::string> log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  expect_handed_back(rig, log);
  EXPECT_TRUE(has(out, "RS485发送失败\n"));
  // The failed cycle neither waits for nor reads an answer; the next one
  // raises the (still raised) enable line again and goes on. The half frame
  // did go out on the line, so the fixture hears 24 bytes then and keeps
  // quiet: one receive error follows the send error.
  EXPECT_EQ(log_count(log, "kesio DIR_OUT pin=54 value=1 "), 5);
  EXPECT_EQ(log_count(log, "kesio DIR_OUT pin=54 value=0 "), 4);
  EXPECT_EQ(log_count(log, "rs485 received 24 bytes"), 1);
  EXPECT_TRUE(has(out, "发送错误次数 : 1\n接收错误次数 : 1\n"));
  EXPECT_EQ(count(out, " RS485接收数据成功\n"), 3);
}

TEST(Rs485, MissingPortIsStillHandedBack) {
  BOARD_SESSION(rig, "uart2 absent");
  EXPECT_EQ(run_rs485(rig), "Fail");
  std::vector<std::string> log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  expect_handed_back(rig, log);
  EXPECT_TRUE(has(out, "设备RS485不存在/dev/uart2\n"));
  EXPECT_EQ(log_count(log, "kesio"), 0);
}

TEST(Rs485, MissingGpioDriverClosesThePortAndHandsItBack) {
  BOARD_SESSION(rig, "kesio absent");
  EXPECT_EQ(run_rs485(rig), "Fail");
  std::vector<std::string> log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  expect_handed_back(rig, log);
  EXPECT_GE(log_find(log, "close /dev/uart2"), 0);
  EXPECT_TRUE(has(out, "open /dev/kesio failure!, info :No such file or directory\n"));
  EXPECT_EQ(log_count(log, "rs485 received"), 0);
}

}  // namespace

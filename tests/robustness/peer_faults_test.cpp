// The peers misbehaving: the tool vanishing in the middle of a long test,
// and the main application absent, slow, hanging up mid-reply, answering
// garbage or never answering the devcmd command lines the tests run through
// the shell. Each time the tool gets the right answer (or the session ends
// the way a lost tool ends it), nothing stays mounted or open, and the
// session goes on where there is one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "board_rig.h"
#include "t1client.h"
#include "testkit.h"

namespace {

const char kScenario[] = "/var/robust.scn";
const char kBoardLog[] = "/var/robust-board.log";
const char kMainappLog[] = "/var/robust-mainapp.log";
const char kServerOut[] = "/var/rigtestd.out";
const char kClock[] = "/var/robust.clock";

// A session whose tool side the test holds itself, so that it can hang up
// at any moment. rigtestd's output goes to a file, where nothing can stall
// it.
class Session {
 public:
  ~Session() {
    if (fd_ >= 0) close(fd_);
    if (server_.pid > 0) testkit::stop(server_, 2000);
    if (mainapp_.pid > 0) testkit::stop(mainapp_, 2000);
  }

  // mainapp_args null: no main application at all.
  bool Start(const std::string& scenario, const std::vector<std::string>* mainapp_args, std::string* why) {
    unlink(kBoardLog);
    unlink(kMainappLog);
    unlink(kClock);
    testkit::write_file(kScenario, std::string("log ") + kBoardLog + "\n" + scenario + "\n");
    // The camera's processes on one board clock, which skips what they only
    // wait for: a minute of a silent main application takes no time.
    const std::string preload = "LD_PRELOAD=" + testkit::board_preload();
    const std::string clock = std::string("SIM_BOARD_CLOCK=") + kClock;
    if (mainapp_args) {
      std::vector<std::string> argv = {testkit::sim_dir() + "/cmd_server", "--log", kMainappLog};
      argv.insert(argv.end(), mainapp_args->begin(), mainapp_args->end());
      mainapp_ = testkit::spawn(argv, {preload, clock}, false);
      if (!testkit::wait_for_path("/var/cmd_server", 5000)) return Fail(why, "no main application");
    }
    server_ = testkit::spawn(
        {"/bin/sh", "-c", std::string("exec rigtestd >") + kServerOut + " 2>&1"},
        {preload, clock, std::string("SIM_BOARD_SCENARIO=") + kScenario, "PATH=" + testkit::shell_path()},
        false);
    fd_ = t1client::connect_loopback();
    if (fd_ < 0) return Fail(why, "rigtestd did not accept");
    std::string first;
    if (!t1client::read_frame(fd_, &first, 5000)) return Fail(why, "no heartbeat");
    return true;
  }

  bool Send(int code, const char* param = nullptr) {
    return t1client::send_all(fd_, t1client::frame(t1client::request(code, param)));
  }

  // The next document that is not a heartbeat, or "" after timeout_ms.
  std::string Answer(int timeout_ms) {
    long long end = t1client::now_ms() + timeout_ms;
    std::string doc;
    while (t1client::now_ms() < end) {
      if (!t1client::read_frame(fd_, &doc, (int)(end - t1client::now_ms()))) return "";
      if (!t1client::is_heartbeat(doc)) return doc;
    }
    return "";
  }

  void HangUp() {
    close(fd_);
    fd_ = -1;
  }

  int Wait(int timeout_ms) { return testkit::wait(server_, timeout_ms); }
  int Quit() {
    Send(0xf300);
    return Wait(10000);
  }

  std::string Output() const { return testkit::read_file(kServerOut); }
  boardrig::BoardLog BoardLog() const { return boardrig::read_board_log(kBoardLog); }
  std::string MainappLog() const { return testkit::read_file(kMainappLog); }

 private:
  static bool Fail(std::string* why, const char* w) {
    *why = w;
    return false;
  }
  testkit::Child mainapp_, server_;
  int fd_ = -1;
};

int device_opens_left(const boardrig::BoardLog& log) {
  int open = 0;
  for (const boardrig::LogRecord& r : log.records()) {
    if (r.dev == "open" && r.fields.count("fd")) ++open;
    if (r.dev == "close") --open;
  }
  return open;
}

// ---------------------------------------------------------------------------

struct VanishCase {
  const char* name;
  int code;
};

// Test names carry the case's name; so do failure messages.
void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

class ToolVanishes : public testing::TestWithParam<VanishCase> {};

// The test runs to its end, its result has nowhere to go, and the session
// ends at once the way a lost tool ends it; the card is not left mounted,
// the port goes back to the main application, every device is closed.
TEST_P(ToolVanishes, DuringALongTest) {
  TESTKIT_REQUIRE_NAMESPACES();
  const VanishCase& c = GetParam();
  const std::vector<std::string> mainapp_args;
  Session s;
  std::string why;
  ASSERT_TRUE(s.Start("", &mainapp_args, &why)) << why;
  ASSERT_TRUE(s.Send(c.code));
  s.HangUp();
  EXPECT_EQ(s.Wait(120000), 255) << s.Output();
  std::string out = s.Output();
  EXPECT_NE(out.find("T1 exit cause' there is no operation over half an hour!"), std::string::npos) << out;
  EXPECT_EQ(boardrig::card_mounts(), 0);
  boardrig::BoardLog log = s.BoardLog();
  EXPECT_EQ(device_opens_left(log), 0);
  if (c.code == 0x1100) {
    // The test ran with nobody to tell, and took its card down again.
    int mounted = log.find("mount /dev/mmc01 on /mnt vfat ret=0");
    ASSERT_GE(mounted, 0);
    EXPECT_GE(log.find("umount /mnt ret=0", mounted + 1), 0);
  }
  if (c.code == 0x400) {
    std::string log = s.MainappLog();
    size_t lend = log.find("args=[\"0\"]"), back = log.find("args=[\"1\"]");
    EXPECT_NE(lend, std::string::npos) << log;
    EXPECT_NE(back, std::string::npos) << "the port was not handed back:\n" << log;
    EXPECT_LT(lend, back);
  }
}

// On the board's clock every test is over in a moment of real time, so the
// tool hangs up as soon as its request is out: the test still runs its whole
// course with nobody to tell.
const VanishCase kVanish[] = {
    {"sd_card", 0x1100},
    {"rs485", 0x400},
    {"abf_key", 0x3400},
};

INSTANTIATE_TEST_SUITE_P(Peer, ToolVanishes, testing::ValuesIn(kVanish),
                         [](const testing::TestParamInfo<VanishCase>& i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------

struct MainappCase {
  const char* name;
  std::vector<std::string> args;  // of the stand-in
  bool absent;
};

// Test names carry the case's name; so do failure messages.
void PrintTo(const MainappCase& c, std::ostream* os) { *os << c.name; }

class FaultyMainApplication : public testing::TestWithParam<MainappCase> {};

// rigtestd only looks at whether the shell could start the command line, so
// each of these is a passed step; what matters is that the answer comes,
// that a main application which never answers cannot hold the session
// forever, and that the session goes on.
TEST_P(FaultyMainApplication, DevcmdCommandLines) {
  TESTKIT_REQUIRE_NAMESPACES();
  const MainappCase& c = GetParam();
  Session s;
  std::string why;
  ASSERT_TRUE(s.Start("", c.absent ? nullptr : &c.args, &why)) << why;

  struct Step {
    int code;
    const char* param;
    const char* name;
  } steps[] = {
      {0x800, nullptr, "测试枪机IRCUT左"},
      {0xff0003, "2", "设置老化模式"},
  };
  for (const Step& st : steps) {
    ASSERT_TRUE(s.Send(st.code, st.param));
    std::string doc = s.Answer(150000);
    ASSERT_FALSE(doc.empty()) << std::hex << st.code << " got no answer\n" << s.Output();
    EXPECT_EQ(boardrig::test_name(doc), st.name);
    EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{"Pass"});
  }
  ASSERT_TRUE(s.Send(0x1d01));
  EXPECT_EQ(boardrig::values(s.Answer(10000)), std::vector<std::string>{"获取温度失败"});
  EXPECT_EQ(s.Quit(), 0) << s.Output();
  EXPECT_EQ(device_opens_left(s.BoardLog()), 0);
}

const MainappCase kMainapp[] = {
    {"absent", {}, true},
    {"slow", {"--delay", "*=2000"}, false},
    {"closing_mid_reply", {"--close-mid", "*"}, false},
    {"closing_without_reply", {"--close", "*"}, false},
    {"garbage", {"--garbage", "*"}, false},
    {"never_answering", {"--never", "*"}, false},
};

INSTANTIATE_TEST_SUITE_P(Peer, FaultyMainApplication, testing::ValuesIn(kMainapp),
                         [](const testing::TestParamInfo<MainappCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace

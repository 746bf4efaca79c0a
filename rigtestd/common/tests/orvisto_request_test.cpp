// Requests to the main application against the simulated command server:
// the bytes on the socket, every reply form, no server, and one that never
// answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "t1_catalogue.h"
#include "rigtestd.h"
#include "t1_server.h"
#include "t1_wire.h"
#include "testkit.h"

namespace {

using t1wire::request;

const char kSocket[] = "/var/cmd_server";
const char kMainLog[] = "/var/cmd_server.log";

// The code's own request with its reply bound cut short, or divided by
// scale_down, so a test waits milliseconds where the program waits minutes.
T1_ORVISTO_ASK ask_within(int code, int reply_ms, int scale_down = 0) {
  T1_ORVISTO_ASK ask = *t1_find_orvisto_ask(code);
  ask.iReplyMs = scale_down ? ask.iReplyMs / scale_down : reply_ms;
  return ask;
}

// The simulated main application with the options of one case.
class MainApp {
 public:
  explicit MainApp(const std::vector<std::string>& opts) {
    unlink(kMainLog);
    std::vector<std::string> argv = {testkit::sim_dir() + "/cmd_server", "--log", kMainLog};
    argv.insert(argv.end(), opts.begin(), opts.end());
    child_ = testkit::spawn(argv);
    ready = testkit::wait_for_path(kSocket, 5000);
  }
  ~MainApp() {
    testkit::stop(child_);
    unlink(kSocket);
  }
  std::string Log() const { return testkit::read_file(kMainLog); }
  bool ready = false;

 private:
  testkit::Child child_;
};

struct ReplyCase {
  const char* name;
  int t1_code;
  std::vector<std::string> opts;
  const char* test_name;
  const char* value;
  const char* raw;  // request bytes the server logged; nullptr: not checked
};

TEST(OrvistoRequest, RequestBytesAndEveryReplyForm) {
  TESTKIT_REQUIRE_NAMESPACES();
  const ReplyCase cases[] = {
      {"save step, default reply 1", 0x1b02, {}, "保存曲线", "Pass", "00000011000000cd000000020000000534"},
      {"init step sends 0",
       0x1b01,
       {"--reply", "205=1"},
       "镜头曲线矫正初始化",
       "Pass",
       "00000011000000cd000000020000000530"},
      {"far step sends 2",
       0x1b03,
       {"--reply", "205=0"},
       "无穷远镜头曲线矫正",
       "Fail",
       "00000011000000cd000000020000000532"},
      {"1.5 m step sends 3",
       0x1b04,
       {"--reply", "205=10"},
       "1.5米镜头曲线矫正",
       "Pass",
       "00000011000000cd000000020000000533"},
      {"focus check sends 1, letter reply",
       0x1b05,
       {"--reply", "205=x1"},
       "过程聚焦测试",
       "Fail",
       "00000011000000cd000000020000000531"},
      {"aging time",
       0xff0004,
       {"--reply", "46=aging time is 120"},
       "获取老化时间",
       "120",
       "000000100000002e0000000200000004"},
      {"aging mode",
       0xff0002,
       {"--reply", "44=aging mode is 3"},
       "获取老化模式",
       "电子镜头老化",
       "000000100000002c0000000200000004"},
      {"unknown aging mode",
       0xff0002,
       {"--reply", "44=aging mode is 9"},
       "获取老化模式",
       "未知老化模式",
       nullptr},
      {"first is inside this",
       0xff0002,
       {"--reply", "44=this mode is 2"},
       "获取老化模式",
       "取消老化",
       nullptr},
      {"no is at all", 0xff0004, {"--reply", "46=unknown"}, "获取老化时间", "获取老化时间失败", nullptr},
      {"is at the very end", 0xff0004, {"--reply", "46=this"}, "获取老化时间", "0", nullptr},
      {"reply after a zero byte is not read",
       0xff0004,
       {"--reply", "46=\\0aging time is 5"},
       "获取老化时间",
       "获取老化时间失败",
       nullptr},
      {"closed without reply, lens", 0x1b01, {"--close", "205"}, "镜头曲线矫正初始化", "Fail", nullptr},
      {"closed without reply, aging",
       0xff0004,
       {"--close", "46"},
       "获取老化时间",
       "获取老化时间失败",
       nullptr},
      {"closed mid-reply",
       0xff0004,
       {"--reply", "46=aging time is 120", "--close-mid", "46"},
       "获取老化时间",
       "获取老化时间失败",
       nullptr},
      {"garbage reply", 0x1b05, {"--garbage", "205"}, "过程聚焦测试", "Fail", nullptr},
      {"slow answer", 0x1b02, {"--delay", "205=300"}, "保存曲线", "Pass", nullptr},
  };
  T1Server srv;
  ASSERT_TRUE(srv.Start());
  for (const ReplyCase& c : cases) {
    MainApp app(c.opts);
    ASSERT_TRUE(app.ready) << c.name;
    std::string doc = srv.Ask(request(c.t1_code));
    EXPECT_EQ(doc, t1wire::result_doc(c.t1_code, c.test_name, {c.value}))
        << c.name << ": " << testkit::utf8_from_gbk(doc);
    std::string log = app.Log();
    // One connection, one request per test code.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.name << ": " << log;
    if (c.raw) {
      EXPECT_NE(log.find(std::string(" raw=") + c.raw + "\n"), std::string::npos) << c.name << ": " << log;
    }
  }
  std::string log = srv.Log();
  EXPECT_NE(log.find("\033[1;31;40m t1_cmd:0x1b02 child_cmd:4 \033[0m \n"), std::string::npos);
  EXPECT_NE(log.find("\033[1;31;40m recv error result from orvisto: x1 \033[0m \n"), std::string::npos);
  EXPECT_NE(log.find("get param: 120..\n"), std::string::npos);
  EXPECT_NE(log.find("failed to get aging info."), std::string::npos);
  EXPECT_NE(log.find("crv recv fail. errno="), std::string::npos);
  EXPECT_NE(log.find("failed to recv aging info. errno="), std::string::npos);
}

TEST(OrvistoRequest, NoMainApplication) {
  TESTKIT_REQUIRE_NAMESPACES();
  T1Server srv;
  ASSERT_TRUE(srv.Start());
  EXPECT_EQ(srv.Ask(request(0xff0002)), t1wire::result_doc(0xff0002, "获取老化模式", {"获取老化模式失败"}));
  EXPECT_EQ(srv.Ask(request(0x1b05)), t1wire::result_doc(0x1b05, "过程聚焦测试", {"Fail"}));
  // A socket file nobody listens on, as a crashed main application leaves.
  {
    MainApp app({});
    ASSERT_TRUE(app.ready);
  }
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kSocket);
  ASSERT_EQ(bind(s, (struct sockaddr*)&a, sizeof a), 0);
  close(s);
  EXPECT_EQ(srv.Ask(request(0xff0004)), t1wire::result_doc(0xff0004, "获取老化时间", {"获取老化时间失败"}));
  std::string log = srv.Log();
  EXPECT_NE(log.find("crv connect failre errno="), std::string::npos) << log;
  unlink(kSocket);
}

// A main application that takes the request and never answers: the wait is
// bounded and the tool gets the failure answer. The bounds are shortened
// here; the server's own are a minute for the reply, seconds for the rest.
TEST(OrvistoRequest, NeverAnsweringMainApplicationIsBounded) {
  TESTKIT_REQUIRE_NAMESPACES();
  MainApp app({"--never", "*"});
  ASSERT_TRUE(app.ready);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  g_iSockClient = sv[0];
  const ORVISTO_WAIT_BOUNDS quick = {500, 500, 100};
  struct Case {
    int code;
    const char* name;
    const char* value;
  } cases[] = {
      {0x1b01, "镜头曲线矫正初始化", "Fail"},
      {0xff0002, "获取老化模式", "获取老化模式失败"},
      {0xff0004, "获取老化时间", "获取老化时间失败"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    T1_ORVISTO_ASK ask = ask_within(c.code, 300);
    t1_ask_orvisto(c.code, &ask, c.code == 0x1b01 ? "0" : "", kSocket, &quick);
    std::string out = testing::internal::GetCapturedStdout();
    std::string doc;
    ASSERT_TRUE(t1wire::read_frame(sv[1], &doc, 1000));
    EXPECT_EQ(doc, t1wire::result_doc(c.code, c.name, {c.value}));
    EXPECT_NE(out.find("errno=110\n"), std::string::npos) << out;  // ETIMEDOUT
  }
  g_iSockClient = -1;
  close(sv[0]);
  close(sv[1]);
}

// Lens-curve steps take tens of seconds: their reply has a bound of its own,
// longer than the aging codes' minute. A reply that comes after the bound
// is dropped with its connection and never answers the next request. Each
// code's own bound is scaled down 300 times here (lens 1 s, aging 200 ms);
// the program's own are checked at the end.
TEST(OrvistoRequest, LensStepsHaveTheirOwnLongerBound) {
  TESTKIT_REQUIRE_NAMESPACES();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  g_iSockClient = sv[0];
  const ORVISTO_WAIT_BOUNDS waits = {500, 500, 100};
  const int kScale = 300;
  struct Case {
    std::vector<std::string> opts;
    int code;
    const char* name;
    const char* value;
  } cases[] = {
      // Later than the quick bound, within the lens bound.
      {{"--delay", "205=600"}, 0x1b03, "无穷远镜头曲线矫正", "Pass"},
      {{"--delay", "46=600"}, 0xff0004, "获取老化时间", "获取老化时间失败"},
      // Later than the lens bound: Fail, and the late "1" does not reach the
      // aging request that follows.
      {{"--delay", "205=1500", "--reply", "46=aging time is 7"}, 0x1b04, "1.5米镜头曲线矫正", "Fail"},
  };
  for (const Case& c : cases) {
    MainApp app(c.opts);
    ASSERT_TRUE(app.ready);
    testing::internal::CaptureStdout();
    T1_ORVISTO_ASK ask = ask_within(c.code, 0, kScale);
    t1_ask_orvisto(c.code, &ask, "2", kSocket, &waits);
    testing::internal::GetCapturedStdout();
    std::string doc;
    ASSERT_TRUE(t1wire::read_frame(sv[1], &doc, 3000));
    EXPECT_EQ(doc, t1wire::result_doc(c.code, c.name, {c.value})) << testkit::utf8_from_gbk(doc);
    if (c.code == 0x1b04) {
      testing::internal::CaptureStdout();
      T1_ORVISTO_ASK aging = ask_within(0xff0004, 0, kScale);
      t1_ask_orvisto(0xff0004, &aging, "", kSocket, &waits);
      testing::internal::GetCapturedStdout();
      ASSERT_TRUE(t1wire::read_frame(sv[1], &doc, 3000));
      EXPECT_EQ(doc, t1wire::result_doc(0xff0004, "获取老化时间", {"7"}));
      usleep(1000 * 1000);  // the late reply goes out to a closed connection
      std::string late;
      EXPECT_FALSE(t1wire::read_frame(sv[1], &late, 100)) << testkit::utf8_from_gbk(late);
    }
  }
  g_iSockClient = -1;
  close(sv[0]);
  close(sv[1]);
  // The program's own bounds: a minute for the quick codes, minutes for the
  // lens.
  for (int code : {0xff0002, 0xff0004}) EXPECT_EQ(t1_find_orvisto_ask(code)->iReplyMs, 60000);
  for (int code = 0x1b01; code <= 0x1b05; ++code)
    EXPECT_GE(t1_find_orvisto_ask(code)->iReplyMs, 5 * 60000) << std::hex << code;
}

// A main application that no longer accepts: its listen queue fills and a
// connect would block. The connect bound ends it with the failure answer.
TEST(OrvistoRequest, FullListenQueueIsBounded) {
  TESTKIT_REQUIRE_NAMESPACES();
  int ls = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kSocket);
  ASSERT_EQ(bind(ls, (struct sockaddr*)&a, sizeof a), 0);
  ASSERT_EQ(listen(ls, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (connect(c, (struct sockaddr*)&a, sizeof a) != 0) {
      close(c);
      break;
    }
    queued.push_back(c);
  }
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  g_iSockClient = sv[0];
  const ORVISTO_WAIT_BOUNDS quick = {200, 200, 100};
  T1_ORVISTO_ASK ask = ask_within(0xff0002, 300);
  testing::internal::CaptureStdout();
  t1_ask_orvisto(0xff0002, &ask, "", kSocket, &quick);
  std::string out = testing::internal::GetCapturedStdout();
  std::string doc;
  ASSERT_TRUE(t1wire::read_frame(sv[1], &doc, 2000));
  EXPECT_EQ(doc, t1wire::result_doc(0xff0002, "获取老化模式", {"获取老化模式失败"}));
  EXPECT_NE(out.find("crv connect failre errno="), std::string::npos) << out;
  g_iSockClient = -1;
  close(sv[0]);
  close(sv[1]);
  for (int c : queued) close(c);
  close(ls);
  unlink(kSocket);
}

TEST(OrvistoRequest, CodesWithoutARequestAnswerFail) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  g_iSockClient = sv[0];
  unsigned char buf[ORVISTO_REQ_BUF_LEN];
  EXPECT_EQ(t1_build_orvisto_request(0x600, "1", buf), -1);
  EXPECT_EQ(t1_build_orvisto_request(0x1b01, std::string(497, 'a').c_str(), buf), -1);
  EXPECT_EQ(t1_build_orvisto_request(0x1b01, std::string(496, 'a').c_str(), buf), 512);
  testing::internal::CaptureStdout();
  EXPECT_EQ(t1_find_orvisto_ask(0x600), nullptr);
  snd_cmd_to_orvisto_and_recv_result(0x600, "1");
  testing::internal::GetCapturedStdout();
  std::string doc;
  ASSERT_TRUE(t1wire::read_frame(sv[1], &doc, 1000));
  EXPECT_EQ(doc, t1wire::result_doc(0x600, "测试RTC时钟", {"Fail"}));
  g_iSockClient = -1;
  close(sv[0]);
  close(sv[1]);
}

}  // namespace

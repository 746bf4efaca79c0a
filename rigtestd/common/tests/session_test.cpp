// The real rigtestd over loopback: the session from the tool's side, its
// three ends, and frames under load.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rigtestd.h"
#include "session_fixture.h"
#include "t1_server.h"
#include "t1_wire.h"
#include "testkit.h"

namespace {

using t1wire::request;
using t1wire::result_doc;

TEST(Session, FirstFrameIsTheHeartbeatAndASecondToolWaits) {
  TESTKIT_REQUIRE_NAMESPACES();
  T1Server srv;
  ASSERT_TRUE(srv.Start());
  std::string f(174, '\0');
  ASSERT_TRUE(t1wire::read_exact(srv.fd, &f[0], f.size(), 5000));
  EXPECT_EQ(f.substr(0, 4), std::string("\xAA\x00\x00\x00", 4));
  EXPECT_EQ(f.substr(4), t1wire::heartbeat_doc());

  // A second tool gets into the listen queue but is never served.
  int second = T1Server::Connect("127.0.0.1");
  ASSERT_GE(second, 0);
  std::string none;
  EXPECT_FALSE(t1wire::read_frame(second, &none, 300));
  EXPECT_EQ(srv.Ask(request(0x1d01)), result_doc(0x1d01, "获取前端板温度", {"获取温度失败"}));
  close(second);
}

TEST(Session, ResultDocumentsHaveTheExactBytes) {
  TESTKIT_REQUIRE_NAMESPACES();
  T1Server srv;
  ASSERT_TRUE(srv.Start());
  EXPECT_EQ(srv.Ask(request(0)), result_doc(0, "不支持的测试项", {"Fail"}));
  EXPECT_EQ(srv.Ask("<TestItem><TestCode>0x1000</TestCode></TestItem>"),
            result_doc(0, "不支持的测试项", {"Fail"}));
  EXPECT_EQ(srv.Ask(""), result_doc(0, "不支持的测试项", {"Fail"}));
  // The clock test's outcome depends on the machine's clock; its document
  // is the same byte for byte either way but for the Value.
  std::string rtc = srv.Ask(request(0x600), 30000);
  EXPECT_TRUE(rtc == result_doc(1536, "测试RTC时钟", {"Pass"}) ||
              rtc == result_doc(1536, "测试RTC时钟", {"Fail"}))
      << testkit::utf8_from_gbk(rtc);
  EXPECT_EQ(rtc.size(), 234u);
}

TEST(Session, RequestOf512IsServedAnd513EndsTheProcess) {
  TESTKIT_REQUIRE_NAMESPACES();
  T1Server srv;
  ASSERT_TRUE(srv.Start());
  std::string req = request(0x1d01);
  req.resize(512, ' ');
  EXPECT_EQ(srv.Ask(req), result_doc(0x1d01, "获取前端板温度", {"获取温度失败"}));
  req.resize(513, ' ');
  ASSERT_TRUE(srv.Send(req));
  EXPECT_EQ(srv.Wait(5000), 255);
  std::string log = srv.Log();
  EXPECT_NE(log.find("tcp_readn error,errno="), std::string::npos) << log;
  EXPECT_NE(log.find("recv_client_operation error,errno="), std::string::npos) << log;
}

TEST(Session, QuitGetsNoDocumentClosesAfterASecondAndExitsZero) {
  TESTKIT_REQUIRE_NAMESPACES();
  T1Server srv;
  ASSERT_TRUE(srv.Start());
  long long t0 = t1wire::now_ms();
  ASSERT_TRUE(srv.Send(request(0xf300)));
  // Heartbeats may still come; a result document must not.
  std::string doc;
  int results = 0;
  while (t1wire::read_frame(srv.fd, &doc, 5000))
    if (!t1wire::is_heartbeat(doc)) ++results;
  long long closed_after = t1wire::now_ms() - t0;
  EXPECT_EQ(results, 0);
  EXPECT_GE(closed_after, 900);
  EXPECT_EQ(srv.Wait(5000), 0);
  std::string log = srv.Log();
  size_t quit = log.find("recv quit command\n");
  EXPECT_NE(quit, std::string::npos) << log;
  EXPECT_NE(log.find("t1 quit.\n", quit), std::string::npos) << log;
}

TEST(Session, DisconnectEndsTheProcessAtOnce) {
  TESTKIT_REQUIRE_NAMESPACES();
  T1Server srv;
  ASSERT_TRUE(srv.Start());
  std::string doc;
  ASSERT_TRUE(t1wire::read_frame(srv.fd, &doc));
  srv.Disconnect();
  // Every read of a closed connection returns at once: the 18 empty reads
  // take no time at all, not half an hour.
  EXPECT_EQ(srv.Wait(5000), 255);
  std::string log = srv.Log();
  EXPECT_NE(log.find("tcp_readn time_out,goto loop! count =17...\n"
                     "T1 exit cause' there is no operation over half an hour!\n"
                     "recv_client_operation error,errno="),
            std::string::npos)
      << log;
}

TEST(Session, HeartbeatsNeverLandInsideResultFrames) {
  TESTKIT_REQUIRE_NAMESPACES();
  T1Server srv;
  ASSERT_TRUE(srv.Start());
  const std::string hb = t1wire::heartbeat_doc();
  const std::string answer = result_doc(0x1d01, "获取前端板温度", {"获取温度失败"});
  const std::string one = t1wire::frame(request(0x1d01));

  // Requests flood in for longer than a heartbeat period, so heartbeats are
  // sent while result frames are being written.
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread writer([&] {
    std::string burst;
    for (int i = 0; i < 20; ++i) burst += one;
    long long end = t1wire::now_ms() + 6000;
    while (t1wire::now_ms() < end && !stop) {
      if (!t1wire::send_all(srv.fd, burst)) break;
      sent += 20;
    }
  });
  long results = 0, heartbeats = 0, other = 0;
  std::string doc;
  long long end = t1wire::now_ms() + 6500;
  while (t1wire::now_ms() < end && t1wire::read_frame(srv.fd, &doc, 2000)) {
    if (doc == hb)
      ++heartbeats;
    else if (doc == answer)
      ++results;
    else if (++other < 3)
      ADD_FAILURE() << "torn frame: " << testkit::utf8_from_gbk(doc);
  }
  stop = true;
  shutdown(srv.fd, SHUT_RDWR);  // frees a writer blocked on a full buffer
  writer.join();
  EXPECT_EQ(other, 0);
  EXPECT_GE(heartbeats, 2);
  EXPECT_GT(results, 100);
}

// A command line the server starts (and the devcmd it runs, for up to a
// minute) must hold neither the tool's connection nor the listening port:
// after a crash or restart the port would stay taken. Nor anything else:
// the shell gets the standard descriptors only, so none of this test's own
// (ctest's log and pipes) may reach it either.
TEST(Session, CommandLinesInheritNoSocket) {
  TESTKIT_REQUIRE_NAMESPACES();
  unlink(T1Server::kLog);  // an earlier server's log may fill /var
  ASSERT_EQ(mkdir("/var/fakebin", 0755), 0);
  // ls lists its own descriptors: what the command line inherited, and the
  // folder it is reading.
  ASSERT_TRUE(testkit::write_file("/var/fakebin/dayICR", "#!/bin/sh\nls -l /proc/self/fd >/var/fds.txt\n"));
  ASSERT_EQ(chmod("/var/fakebin/dayICR", 0755), 0);
  const char* path = getenv("PATH");
  std::string saved = path ? path : "/usr/bin:/bin";
  setenv("PATH", ("/var/fakebin:" + saved).c_str(), 1);
  // A descriptor of the test's own, open without close-on-exec while the
  // server starts.
  int own[2];
  ASSERT_EQ(pipe(own), 0);
  T1Server srv;
  bool started = srv.Start();
  setenv("PATH", saved.c_str(), 1);
  close(own[0]);
  close(own[1]);
  ASSERT_TRUE(started);
  EXPECT_EQ(srv.Ask(request(0x800)), result_doc(0x800, "测试枪机IRCUT左", {"Pass"}));
  std::string fds = testkit::read_file("/var/fds.txt");
  std::vector<int> inherited;
  std::istringstream lines(fds);
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    std::string target = line.substr(arrow + 4);
    if (target.rfind("/proc/", 0) == 0 && target.size() > 3 &&
        target.compare(target.size() - 3, 3, "/fd") == 0)
      continue;  // ls's own reading of the folder
    size_t num = line.rfind(' ', arrow - 1) + 1;
    inherited.push_back(std::stoi(line.substr(num, arrow - num)));
  }
  std::sort(inherited.begin(), inherited.end());
  EXPECT_EQ(inherited, (std::vector<int>{0, 1, 2})) << fds;
}

// The heartbeat thread sends on the connection: it must be over before the
// connection is closed, or it could send on a closed (or reused) descriptor.
// The server runs in a child of this test so its listening socket and
// threads are its own.
TEST(Session, HeartbeatIsOverWhenTheSessionEnds) {
  TESTKIT_REQUIRE_NAMESPACES();
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    // Counted against the start: an emulator runs a thread of its own in
    // every process, and the host thread of a joined thread can linger a
    // moment after the join, which waits on the emulated thread only.
    int before = testkit::count_threads(getpid());
    int rc = t1_server_main();
    int after = testkit::count_threads(getpid());
    for (int i = 0; i < 200 && after > before; ++i) {
      usleep(10000);
      after = testkit::count_threads(getpid());
    }
    _exit(rc != 0 ? 2 : after == before ? 0 : 3);
  }
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = T1Server::Connect("127.0.0.1");
    if (fd < 0) usleep(10000);
  }
  ASSERT_GE(fd, 0);
  std::string doc;
  ASSERT_TRUE(t1wire::read_frame(fd, &doc));
  EXPECT_TRUE(t1wire::is_heartbeat(doc));
  ASSERT_TRUE(t1wire::send_all(fd, t1wire::frame(request(0xf300))));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the session failed, 3: a thread was still running";
}

// Where the server listens, by the addresses eth0 and wlan0 carry.
struct AddrCase {
  const char* name;
  const char* eth0;  // nullptr: no such interface
  const char* wlan0;
  const char* listens_on;
  const char* not_on;
};

void PrintTo(const AddrCase& c, std::ostream* os) { *os << c.name; }

class AddressChoice : public ::testing::TestWithParam<AddrCase> {
 protected:
  void Add(const char* ifname, const char* addr) {
    std::string peer = std::string(ifname) + "p";
    ASSERT_EQ(testkit::run({"/usr/sbin/ip", "link", "add", ifname, "type", "veth", "peer", "name", peer}), 0);
    ASSERT_EQ(testkit::run({"/usr/sbin/ip", "addr", "add", std::string(addr) + "/24", "dev", ifname}), 0);
    testkit::run({"/usr/sbin/ip", "link", "set", peer, "up"});
    testkit::run({"/usr/sbin/ip", "link", "set", ifname, "up"});
    added_.push_back(ifname);
  }
  void TearDown() override {
    for (const std::string& i : added_) testkit::run({"/usr/sbin/ip", "link", "del", i});
  }
  std::vector<std::string> added_;
};

TEST_P(AddressChoice, ListensOnTheChosenAddress) {
  TESTKIT_REQUIRE_NAMESPACES();
  const AddrCase& c = GetParam();
  if (c.eth0) Add("eth0", c.eth0);
  if (c.wlan0) Add("wlan0", c.wlan0);
  T1Server srv;
  ASSERT_TRUE(srv.Start(c.listens_on)) << srv.Log();
  if (c.not_on) {
    EXPECT_LT(T1Server::Connect(c.not_on), 0) << c.not_on;
  }
  EXPECT_EQ(srv.Ask(request(0x1d01)), result_doc(0x1d01, "获取前端板温度", {"获取温度失败"}));
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, AddressChoice,
    ::testing::Values(AddrCase{"Eth0Unset", "192.0.0.64", "10.1.2.3", "10.1.2.3", "192.0.0.64"},
                      AddrCase{"Eth0Set", "192.168.1.64", "10.1.2.3", "192.168.1.64", "10.1.2.3"},
                      AddrCase{"Eth0Only", "192.168.1.64", nullptr, "192.168.1.64", "127.0.0.1"},
                      AddrCase{"WlanOnly", nullptr, "10.1.2.3", "10.1.2.3", "127.0.0.1"},
                      AddrCase{"None", nullptr, nullptr, "127.0.0.1", nullptr}),
    [](const ::testing::TestParamInfo<AddrCase>& i) { return std::string(i.param.name); });

}  // namespace

// The simulated command server: how it decodes each packing into its log
// line, and the replies it gives. Other tests read these log lines, so the
// line format is checked here once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace {

// Big-endian, so be32(300) gives the bytes 00 00 01 2c.
std::string be32(uint32_t v) {
  return std::string{(char)(v >> 24), (char)(v >> 16 & 0xff), (char)(v >> 8 & 0xff), (char)(v & 0xff)};
}

// The len passed in covers these 12 header bytes too: a 4-byte prefix and one byte of text make
// 17. It is not computed from the body, which lets a case declare more than it sends.
std::string header(uint32_t len, uint32_t code, uint32_t argc) { return be32(len) + be32(code) + be32(argc); }

// Sends bytes on a new connection, closes the write side, returns the reply.
std::string exchange(const std::string& bytes) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, "/var/cmd_server");
  if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return "<no connection>";
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would end
  // the whole test process.
  send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Half-closing gives the server an end of input, so a request declaring 20 bytes but carrying 16
  // can be told as short, while the reply can still come back.
  shutdown(s, SHUT_WR);
  std::string reply;
  char buf[512];
  ssize_t n;
  while ((n = read(s, buf, sizeof buf)) > 0) reply.append(buf, n);
  close(s);
  return reply;
}

// The hex text of that many 0x01 bytes, two characters for each: ones(28) is 56 characters.
std::string ones(int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += "01";
  return s;
}

TEST(CmdServer, DecodesEveryPackingIntoOneLogLine) {
  TESTKIT_REQUIRE_NAMESPACES();
  testkit::Child srv = testkit::spawn(
      {testkit::sim_dir() + "/cmd_server", "--log", "/var/cmd.log", "--reply", "56=night\\x21\\n"});
  ASSERT_TRUE(testkit::wait_for_path("/var/cmd_server", 5000));
  // Byte 3 differs from the rest, so the expected hex starts 01010103 and shows that byte order is
  // kept. The case's prefix 36 is 4 for itself plus these 32 bytes.
  std::string record(32, '\x01');
  record[3] = 3;
  // In the prefixed packing the number counts its own 4 bytes, so 5 carries one character and 4 an
  // empty string. In the bare packing it counts the text alone, so 2 goes with "ab".
  struct Case {
    std::string bytes;
    std::string line;  // expected log line without "seq=N " and " raw=..."
    std::string reply;
  } cases[] = {
      {header(12, 44, 0), "code=44 argc=0 len=12 packing=none args=[]", "aging mode is 0"},
      {header(17, 205, 2) + be32(5) + "4", "code=205 argc=2 len=17 packing=prefixed args=[\"4\"]", "1"},
      {header(16, 46, 2) + be32(4), "code=46 argc=2 len=16 packing=prefixed args=[\"\"]", "aging time is 0"},
      {header(12 + 6 + 5, 207, 3) + be32(2) + "ab" + be32(1) + "c",
       "code=207 argc=3 len=23 packing=bare args=[\"ab\",\"c\"]", "ok"},
      {header(23, 1001, 3) + std::string("gdbcfg\0a\0b\0", 11),
       "code=1001 argc=3 len=23 packing=terminated args=[\"gdbcfg\",\"a\",\"b\"]", "ok"},
      {header(48, 38, 1) + be32(36) + record,
       "code=38 argc=1 len=48 packing=record args=[] record=01010103" + ones(28), "ok"},
      {header(17, 56, 2) + be32(5) + "\xff", "code=56 argc=2 len=17 packing=prefixed args=[\"\\u00ff\"]",
       "night!\n"},
      {header(20, 12, 2) + be32(6),
       "code=12 argc=2 len=20 packing=prefixed args=[\"\"] error=\"request shorter than declared\"", "ok"},
      {header(17, 12, 2) + be32(100) + "x",
       "code=12 argc=2 len=17 packing=prefixed args=[\"x\"] error=\"prefix exceeds request\"", "ok"},
      {std::string("\0\0", 2), "code=- argc=- len=- packing=- args=[] error=\"short header\"", ""},
  };
  std::string log;
  int seq = 0;
  // One server handles the cases in turn, so seq also checks that a request with a broken header
  // uses up a number. The log is read without waiting: the line has to be in the file once the
  // connection has ended.
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(c.bytes), c.reply) << c.line;
    ++seq;
    log = testkit::read_file("/var/cmd.log");
    std::string want = "seq=" + std::to_string(seq) + " " + c.line + " raw=";
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
  }
  testkit::stop(srv);
}

TEST(CmdServer, FaultsByCode) {
  TESTKIT_REQUIRE_NAMESPACES();
  testkit::Child srv =
      testkit::spawn({testkit::sim_dir() + "/cmd_server", "--reply", "46=aging time is 120", "--close-mid",
                      "46", "--close", "44", "--default-reply", "fine", "--garbage", "7"});
  ASSERT_TRUE(testkit::wait_for_path("/var/cmd_server", 5000));
  // The reply stops after 8 of its 17 characters.
  EXPECT_EQ(exchange(header(12, 46, 0)), "aging ti");
  // An empty string means connected but unanswered; a failed connect would give "<no connection>"
  // and fail here.
  EXPECT_EQ(exchange(header(12, 44, 0)), "");
  // Code 99 has no rule of its own, so it gets the default reply.
  EXPECT_EQ(exchange(header(12, 99, 0)), "fine");
  std::string g = exchange(header(12, 7, 0));
  EXPECT_FALSE(g.empty());
  EXPECT_NE(g[0], '1');
  EXPECT_NE(g[0], '0');
  testkit::stop(srv);
}

}  // namespace

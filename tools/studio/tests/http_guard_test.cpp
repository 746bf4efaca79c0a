// The studio's HTTP guard on its own, over raw sockets on loopback (and so
// under the sanitizers too): who may ask, in what type, how deep, how slowly
// and how many at once.
#include "http_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

// Drives a real guarded server on a loopback port, with limits small enough for a test to reach,
// and speaks to it over plain sockets so that the tests choose the exact bytes of a request. The
// fixture runs the server on its own thread for the length of a test; connect_to, ask and read_all
// together turn a request head into the raw answer. One test walks a table of requests and
// expected answers, one calls the JSON depth check directly, and one holds unfinished connections
// open to reach the client cap and the head deadline.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    studio::GuardLimits limits;
    // Has to stay well below the 2.4 s (8 rounds of 300 ms) for which the slow-head test keeps
    // sending.
    limits.head_seconds = 1;
    // Lower than max_connections, so a third connection from the one loopback client meets this
    // cap while the total of four is still out of reach.
    limits.max_per_client = 2;
    limits.max_connections = 4;
    limits.max_json_bytes = 1000;
    srv_ = std::make_unique<studio::GuardedServer>(limits);
    srv_->set_keep_alive_timeout(1);
    srv_->Get("/",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("page", "text/html"); });
    srv_->Post("/api/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "application/json");
    });
    // The system picks the port, so Host and Origin lines have to be built from port_ at run time.
    // It must be known before the thread starts, as the tests read it without a lock.
    port_ = srv_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
  }
  void TearDown() override {
    // Must come before the join: listen_after_bind returns only once the server is stopped, so
    // joining first would wait for ever.
    srv_->stop();
    thread_.join();
  }

  int connect_to() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }

  // Everything the server says until it closes, or what came within ms.
  static std::string read_all(int fd, int ms = 5000) {
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // The timeout covers each wait, not the whole read: an answer that arrives in pieces is read
    // to its end as long as no gap reaches ms.
    while (poll(&p, 1, ms) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Completes a head whose lines already end in \r\n with the length, the close request and the
  // blank line. Without "Connection: close" the server could keep the connection open for another
  // request, and read_all would wait on it.
  std::string ask(const std::string& head, const std::string& body = "") {
    int fd = connect_to();
    const std::string req =
        head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    EXPECT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string answer = read_all(fd);
    close(fd);
    return answer;
  }

  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  std::unique_ptr<studio::GuardedServer> srv_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(Guard, OnlyThisServersPagesWriteAndOnlyInJson) {
  const std::string json = "Content-Type: application/json\r\n";
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string head, body;
    const char* status;
    // Looked for anywhere in the answer, headers included. Where a message quotes a value, the
    // expected text holds a backslash before the quote, because the message arrives as an escaped
    // JSON string.
    const char* says;
  } cases[] = {
      {"GET / HTTP/1.1\r\n" + host(), "", "HTTP/1.1 200", "page"},
      {"GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n", "", "HTTP/1.1 200", "page"},
      {"GET / HTTP/1.1\r\nHost: rebind.evil.example:" + std::to_string(port_) + "\r\n", "", "HTTP/1.1 421",
       "does not answer to the host \\\"rebind.evil.example:"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n", "", "HTTP/1.1 421", "does not answer to the host"},
      {"POST /api/echo HTTP/1.1\r\n" + host() + json + origin, "{\"a\": [1]}", "HTTP/1.1 200",
       "{\"a\": [1]}"},
      {"POST /api/echo HTTP/1.1\r\n" + host() + json + "Origin: http://127.0.0.1:9\r\n", "{}", "HTTP/1.1 403",
       "requests from the page of another origin (http://127.0.0.1:9) are refused"},
      {"POST /api/echo HTTP/1.1\r\n" + host() + json + "Origin: null\r\n", "{}", "HTTP/1.1 403",
       "another origin"},
      {"POST /api/echo HTTP/1.1\r\n" + host() + json + "Sec-Fetch-Site: cross-site\r\n", "{}", "HTTP/1.1 403",
       "another site"},
      {"POST /api/echo HTTP/1.1\r\n" + host() + "Content-Type: text/plain\r\n", "{}", "HTTP/1.1 415",
       "/api/echo takes application/json, not \\\"text/plain\\\""},
      {"POST /api/echo HTTP/1.1\r\n" + host() + "Content-Type: application/x-www-form-urlencoded\r\n",
       std::string(9000, 'a'), "HTTP/1.1 415", "takes application/json"},
      {"POST /api/echo HTTP/1.1\r\n" + host() + json, std::string(2000, ' '), "HTTP/1.1 413",
       "the request is too large: 2000 bytes, at most 1000 for JSON"},
      {"GET /nothing HTTP/1.1\r\n" + host(), "", "HTTP/1.1 404", "no such page or request: /nothing"},
  };
  // The cases also fix the order of the checks: the 9000-byte form body is over the 1000-byte JSON
  // limit too, yet it must be answered 415 for its type and not 413 for its size.
  for (const Case& c : cases) {
    const std::string a = ask(c.head, c.body);
    // rfind with position 0 can only match at the very start, so this is a "starts with" test on
    // the status line.
    EXPECT_EQ(a.rfind(c.status, 0), 0u) << c.head << "\n" << a;
    EXPECT_NE(a.find(c.says), std::string::npos) << c.head << "\n" << a;
    // The protective headers are expected on refusals and on the 404 as well as on served pages.
    EXPECT_NE(a.find("X-Content-Type-Options: nosniff"), std::string::npos) << a;
    EXPECT_NE(a.find("X-Frame-Options: DENY"), std::string::npos) << a;
    EXPECT_NE(a.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << a;
  }
}

TEST(GuardJson, DepthIsCountedOutsideStrings) {
  EXPECT_TRUE(studio::json_depth_ok("[[[]]]", 3));
  EXPECT_FALSE(studio::json_depth_ok("[[[]]]", 2));
  // Only the outer brace counts, so a limit of 1 is enough although six brackets follow inside the
  // string.
  EXPECT_TRUE(studio::json_depth_ok("{\"a\": \"[[[[{{\"}", 1));
  EXPECT_TRUE(studio::json_depth_ok("[\"\\\"[[[\"]", 1));  // an escaped quote does not end the string
  EXPECT_FALSE(studio::json_depth_ok(std::string(100000, '['), 32));
}

TEST_F(Guard, SlowHeadsAreCutAndConnectionsPastTheCapAnsweredAtOnce) {
  // Two connections of one client trickle a head; a third is answered at
  // once and closed.
  int slow[2];
  for (int& fd : slow) {
    fd = connect_to();
    // One byte opens a request head and leaves it unfinished, which holds the connection without
    // ever making a request.
    ASSERT_EQ(write(fd, "G", 1), 1);
  }
  // Both let in before the third comes: each is taken by a worker of the
  // server's in its own time, which a loaded machine makes long.
  for (int i = 0; i < 3000 && srv_->open_connections() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 3000 steps of 10 ms, about 30 s; this stops the test there,
  // since the third connection proves nothing unless two are already open.
  ASSERT_EQ(srv_->open_connections(), 2);
  int third = connect_to();
  // The third connection sends nothing, so whatever is read here was sent without waiting for a
  // request.
  const std::string refused = read_all(third);
  close(third);
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  EXPECT_NE(refused.find("too many connections"), std::string::npos) << refused;
  // Past their head's deadline (1 s here) the slow ones are closed, though
  // they kept sending.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    // A write may fail once the server has closed its end, which is the hoped-for outcome, so the
    // result is dropped on purpose.
    for (int fd : slow) (void)!write(fd, "E", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (int fd : slow) {
    const std::string left = read_all(fd, 100);
    EXPECT_EQ(left.find("HTTP/1.1 200"), std::string::npos) << left;
    char c;
    // 0 is an orderly close and -1 a reset; either shows that the server let go of the connection.
    EXPECT_LE(read(fd, &c, 1), 0)
        << "still open after "
        << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s";
    close(fd);
  }
  // And the server serves again.
  EXPECT_EQ(ask("GET / HTTP/1.1\r\n" + host()).rfind("HTTP/1.1 200", 0), 0u);
}

}  // namespace

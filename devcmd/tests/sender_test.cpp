// The sender's bound on the reply, with a short bound and a main
// application that answers badly: it gives up, says so and returns.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "request.h"
#include "sender.h"

namespace {

enum Manner { SILENT, TRICKLE };

// Takes one connection and its request, then stays silent or sends a byte
// every 20 ms, until the client hangs up.
void serve_one(int listener, Manner manner) {
  int c = accept(listener, nullptr, nullptr);
  if (c < 0) return;
  char req[512];
  (void)!recv(c, req, sizeof req, 0);
  if (manner == SILENT) {
    while (recv(c, req, sizeof req, 0) > 0) {
    }
  } else {
    while (send(c, "a", 1, MSG_NOSIGNAL) == 1) usleep(20000);
  }
  close(c);
}

TEST(Sender, BoundsTheWholeReply) {
  struct Case {
    Manner manner;
    std::string tail;  // what the run ends with
  } cases[] = {
      {SILENT, "\nno reply from the main application for 1 seconds\n"},
      {TRICKLE, "a\nreply from the main application cut off after 1 seconds\n"},
  };
  char dir[] = "/tmp/devcmd-sender-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/cmd_server";
  for (const Case& c : cases) {
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(listener, (struct sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread server(serve_one, listener, c.manner);

    Request req;
    req_header(&req, 12, 0);
    testing::internal::CaptureStdout();
    int rc = send_request(&req, path.c_str(), SendBounds{1000, 1000});
    std::string out = testing::internal::GetCapturedStdout();
    server.join();
    close(listener);
    unlink(path.c_str());

    EXPECT_EQ(rc, 0);
    ASSERT_GE(out.size(), c.tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
    if (c.manner == TRICKLE) {
      EXPECT_EQ(out.find_first_not_of('a'), out.size() - c.tail.size() + 1) << out;
    }
  }
  rmdir(dir);
}

}  // namespace

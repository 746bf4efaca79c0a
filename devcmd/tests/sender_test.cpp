// The sender's bound on the reply, with a short bound and a main
// application that answers badly: it gives up, says so and returns.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "cmd_request.h"
#include "sender.h"

namespace {

// The trickling server lives in a timer signal's handler of this very
// process: every 20 ms it takes the connection if it has not yet, and sends
// one byte. No thread or child is needed, so it runs the same under the
// emulator of the ARM build.
int g_listener = -1;
int g_conn = -1;

void trickle(int) {
  int saved = errno;
  if (g_conn < 0) g_conn = accept4(g_listener, nullptr, nullptr, SOCK_NONBLOCK);
  if (g_conn >= 0) (void)!send(g_conn, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  errno = saved;
}

void set_timer(long usec) {
  struct itimerval t = {};
  t.it_interval.tv_usec = usec;
  t.it_value.tv_usec = usec;
  setitimer(ITIMER_REAL, &t, nullptr);
}

TEST(Sender, BoundsTheWholeReply) {
  struct Case {
    bool trickles;     // else the server takes the request and stays silent
    std::string tail;  // what the run ends with
  } cases[] = {
      {false, "\nno reply from the main application for 1 seconds\n"},
      {true, "a\nreply from the main application cut off after 1 seconds\n"},
  };
  char dir[] = "/tmp/devcmd-sender-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/cmd_server";
  struct sigaction sa = {};
  sa.sa_handler = trickle;
  struct sigaction old;
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  for (const Case& c : cases) {
    g_listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(g_listener, (struct sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(g_listener, 1), 0);
    // A silent server never even takes the connection: the queue holds it.
    if (c.trickles) set_timer(20000);

    Request req;
    req_header(&req, 12, 0);
    testing::internal::CaptureStdout();
    send_request(&req, path.c_str(), SendBounds{1000, 1000});
    std::string out = testing::internal::GetCapturedStdout();
    set_timer(0);
    if (g_conn >= 0) close(g_conn);
    g_conn = -1;
    close(g_listener);
    unlink(path.c_str());

    ASSERT_GE(out.size(), c.tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
    if (c.trickles) {
      EXPECT_EQ(out.find_first_not_of('a'), out.size() - c.tail.size() + 1) << out;
    }
  }
  sigaction(SIGALRM, &old, nullptr);
  rmdir(dir);
}

}  // namespace

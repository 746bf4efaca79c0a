// The command-socket client and the deadline wait, against socket pairs and
// a listening socket of the test's own.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "cmd_request.h"
#include "cmd_socket.h"
#include "deadline.h"

namespace {

struct Pair {
  int fd[2] = {-1, -1};
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

TEST(Deadline, BytesThereByTheDeadlineCountAndNothingElseWaits) {
  Pair p;
  long long passed = monotonic_ms() - 1;
  EXPECT_EQ(wait_until(p.fd[0], POLLIN, passed), WAIT_TIMED_OUT);
  EXPECT_EQ(wait_until(p.fd[0], POLLIN, monotonic_ms() + 20), WAIT_TIMED_OUT);
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  EXPECT_EQ(wait_until(p.fd[0], POLLIN, passed), WAIT_READY);
  EXPECT_EQ(wait_until(p.fd[0], POLLOUT, passed), WAIT_READY);
}

TEST(CmdRead, EndsAtTheDeadlineWhileTheServerNeverStops) {
  Pair p;
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    char chunk[256] = {};
    while (!stop && send(p.fd[1], chunk, sizeof chunk, MSG_NOSIGNAL) > 0) {}
  });
  long long deadline = monotonic_ms() + 200;
  char buf[64];
  CmdResult r;
  size_t total = 0;
  while ((r = cmd_read(p.fd[0], buf, sizeof buf, deadline)).status == CMD_OK) total += r.n;
  stop = true;
  shutdown(p.fd[0], SHUT_RDWR);
  flood.join();
  EXPECT_EQ(r.status, CMD_TIMED_OUT);
  EXPECT_GT(total, 0u);
}

TEST(CmdRead, ClosedAndFailedAreTold) {
  Pair p;
  close(p.fd[1]);
  p.fd[1] = -1;
  char buf[8];
  EXPECT_EQ(cmd_read(p.fd[0], buf, sizeof buf, monotonic_ms() + 1000).status, CMD_CLOSED);
  CmdResult r = cmd_write(p.fd[0], "abc", 3, 1000);  // no SIGPIPE: the test lives on
  EXPECT_EQ(r.status, CMD_WRITE_FAILED);
  EXPECT_EQ(r.error, EPIPE);
}

TEST(CmdConnect, ReachesTheServerByItsPathWithoutTerminator) {
  std::string path = "/tmp/cmdclient_test." + std::to_string(getpid());
  struct sockaddr_un addr;
  socklen_t len = cmd_server_address(path.c_str(), &addr);
  EXPECT_EQ(len, offsetof(struct sockaddr_un, sun_path) + path.size());

  int fd = -1;
  ASSERT_EQ(cmd_socket(&fd).status, CMD_OK);
  CmdResult r = cmd_connect(fd, path.c_str(), 1000);
  EXPECT_EQ(r.status, CMD_CONNECT_FAILED);
  EXPECT_EQ(r.error, ENOENT);
  close(fd);

  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(server, (struct sockaddr*)&addr, len), 0);
  ASSERT_EQ(listen(server, 1), 0);
  ASSERT_EQ(cmd_socket(&fd).status, CMD_OK);
  EXPECT_EQ(cmd_connect(fd, path.c_str(), 1000).status, CMD_OK);
  Request req;
  req_header(&req, 205, 2);
  req_add_arg(&req, "0");
  EXPECT_EQ(cmd_write(fd, req.buf, req.len, 1000).status, CMD_OK);
  int conn = accept(server, nullptr, nullptr);
  unsigned char got[32];
  ASSERT_EQ(read(conn, got, sizeof got), 17);
  const unsigned char want[17] = {0, 0, 0, 17, 0, 0, 0, 205, 0, 0, 0, 2, 0, 0, 0, 5, '0'};
  EXPECT_EQ(std::string((char*)got, 17), std::string((const char*)want, 17));
  close(conn);
  close(fd);
  close(server);
  unlink(path.c_str());
}

}  // namespace

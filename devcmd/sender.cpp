// One connection, one write, then the reply printed chunk by chunk until the
// main application closes the connection or the reply's time is up.
#include "sender.h"

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

const SendBounds g_send_bounds = {3000, 60000};
const char kServerPath[] = "/var/cmd_server";

namespace {

enum { CHUNK = 4096 };

// A clock that setting the wall clock does not move.
long long monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void set_socket_timeout(int fd, int option, int ms) {
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Receives into buf until the server closes, an error, or the deadline.
// Returns what recv last returned (0 at the close), or -1 with ETIMEDOUT.
ssize_t receive_until(int fd, char* buf, long long deadline) {
  for (;;) {
    long long left = deadline - monotonic_ms();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, (int)left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) continue;  // the deadline check above ends it
    ssize_t n = recv(fd, buf, CHUNK, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace

int send_request(const Request* req, const char* path, const SendBounds& bounds) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printf("socket failed, errno:[%d]\n", errno);
    return 0;
  }
  if (req->len < HEADER_LEN) {
    close(fd);
    return 0;
  }
  // The send time-out also bounds a connect that waits on a full queue.
  set_socket_timeout(fd, SO_SNDTIMEO, bounds.connect_write_ms);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t path_len = strnlen(path, sizeof addr.sun_path - 1);
  memcpy(addr.sun_path, path, path_len);
  // The server's address is given without its terminator.
  socklen_t addr_len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + path_len);
  if (connect(fd, (struct sockaddr*)&addr, addr_len) != 0) {
    printf("connect failre errno=%d\n", errno);
    close(fd);
    return 0;
  }
  // A server that hangs up before reading must not kill the tool by SIGPIPE;
  // what the write achieved shows in the reply, or in its absence.
  ssize_t sent = send(fd, req->buf, req->len, MSG_NOSIGNAL);
  (void)sent;

  // One bound for the whole reply, not for each receive: a server that
  // trickles a byte now and then would otherwise hold the tool for ever.
  long long deadline = monotonic_ms() + bounds.reply_ms;
  static char buf[CHUNK + 1];  // always terminated: the reply is printed as text
  bool got_any = false;
  ssize_t n;
  while ((n = receive_until(fd, buf, deadline)) > 0) {
    got_any = true;
    printf("%s", buf);
    fflush(stdout);
    memset(buf, 0, (size_t)n);
  }
  if (n < 0 && errno == ETIMEDOUT) {
    if (got_any)
      printf("\nreply from the main application cut off after %d seconds", bounds.reply_ms / 1000);
    else
      printf("\nno reply from the main application for %d seconds", bounds.reply_ms / 1000);
  }
  putchar('\n');
  close(fd);
  return 0;
}

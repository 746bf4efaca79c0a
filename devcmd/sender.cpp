// One connection, one write, then the reply printed chunk by chunk until the
// main application closes the connection.
#include "sender.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kServerPath[] = "/var/cmd_server";
enum { CHUNK = 4096 };

// rigtestd runs some commands through the shell in the middle of a factory
// test and waits for them: a main application that takes the request and
// never answers must not hold the tool, and with it the test, forever.
// Connecting and writing a few bytes to a live local server is immediate;
// the reply may be slow (a lens move), so it gets a minute of silence.
enum { SEND_TIMEOUT_S = 3, REPLY_SILENCE_S = 60 };

void set_timeout(int fd, int opt, int seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

}  // namespace

int send_request(const Request* req) {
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
  set_timeout(fd, SO_SNDTIMEO, SEND_TIMEOUT_S);
  set_timeout(fd, SO_RCVTIMEO, REPLY_SILENCE_S);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, kServerPath, sizeof kServerPath - 1);
  // The server's address is given without its terminator.
  socklen_t addr_len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + sizeof kServerPath - 1);
  if (connect(fd, (struct sockaddr*)&addr, addr_len) != 0) {
    printf("connect failre errno=%d\n", errno);
    close(fd);
    return 0;
  }
  // A server that hangs up before reading must not kill the tool by SIGPIPE;
  // what the write achieved shows in the reply, or in its absence.
  ssize_t sent = send(fd, req->buf, req->len, MSG_NOSIGNAL);
  (void)sent;

  static char buf[CHUNK + 1];  // always terminated: the reply is printed as text
  ssize_t n;
  while ((n = recv(fd, buf, CHUNK, 0)) > 0) {
    printf("%s", buf);
    fflush(stdout);
    memset(buf, 0, (size_t)n);
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    printf("\nno reply from the main application for %d seconds", REPLY_SILENCE_S);
  putchar('\n');
  close(fd);
  return 0;
}

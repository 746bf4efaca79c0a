// One connection, one write, then the reply printed chunk by chunk until the
// main application closes the connection.
#include "sender.h"

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kServerPath[] = "/var/cmd_server";
enum { CHUNK = 4096 };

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
  putchar('\n');
  close(fd);
  return 0;
}

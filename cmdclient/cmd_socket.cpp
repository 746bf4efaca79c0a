#include "cmd_socket.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "deadline.h"

namespace {

CmdResult result(CmdStatus status, int error = 0) { return CmdResult{status, error, 0}; }

void set_send_timeout(int fd, int ms) {
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

socklen_t cmd_server_address(const char* path, struct sockaddr_un* addr) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  size_t len = strnlen(path, sizeof addr->sun_path - 1);
  memcpy(addr->sun_path, path, len);
  return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + len);
}

CmdResult cmd_socket(int* fd) {
  *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return *fd < 0 ? result(CMD_SOCKET_FAILED, errno) : result(CMD_OK);
}

CmdResult cmd_connect(int fd, const char* path, int connect_ms) {
  // The send time-out is what bounds a connect that waits on a full queue.
  set_send_timeout(fd, connect_ms);
  struct sockaddr_un addr;
  socklen_t len = cmd_server_address(path, &addr);
  if (connect(fd, (struct sockaddr*)&addr, len) != 0) return result(CMD_CONNECT_FAILED, errno);
  return result(CMD_OK);
}

CmdResult cmd_write(int fd, const void* buf, size_t len, int write_ms) {
  set_send_timeout(fd, write_ms);
  ssize_t w = send(fd, buf, len, MSG_NOSIGNAL);
  if (w < 0) return result(CMD_WRITE_FAILED, errno);
  if ((size_t)w != len) return result(CMD_WRITE_FAILED, 0);
  return result(CMD_OK);
}

CmdResult cmd_read(int fd, char* buf, size_t cap, long long deadline) {
  // A reply read chunk by chunk ends at its bound even while bytes keep
  // coming: a server that never stops must not hold its client.
  if (monotonic_ms() >= deadline) return result(CMD_TIMED_OUT);
  for (;;) {
    WaitResult w = wait_until(fd, POLLIN, deadline);
    if (w == WAIT_TIMED_OUT) return result(CMD_TIMED_OUT);
    if (w == WAIT_FAILED) return result(CMD_READ_FAILED, errno);
    ssize_t n = recv(fd, buf, cap, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return result(CMD_READ_FAILED, errno);
    if (n == 0) return result(CMD_CLOSED);
    return CmdResult{CMD_OK, 0, (size_t)n};
  }
}

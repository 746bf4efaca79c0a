/* The floor devcmd is measured against: a C program that only connects to
 * the command socket and writes one header-only request. */
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(void) {
  static const unsigned char req[12] = {0, 0, 0, 12, 0, 0, 0, 44, 0, 0, 0, 0};
  struct sockaddr_un addr;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return 1;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, "/var/cmd_server", 15);
  if (connect(fd, (struct sockaddr*)&addr, offsetof(struct sockaddr_un, sun_path) + 15) != 0) return 1;
  if (write(fd, req, sizeof req) != (ssize_t)sizeof req) return 1;
  close(fd);
  return 0;
}

/*
 * Stateless wrappers over the clock, byte order and socket options; each call stands alone.
 */
#include "sys_helpers.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

long long t1_monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void t1_put_be32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

void t1_set_socket_timeout(int fd, int opt, int ms) {
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  // The remainder goes to microseconds: 1500 ms becomes 1 s and 500000 us.
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

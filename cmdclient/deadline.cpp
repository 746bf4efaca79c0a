#include "deadline.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

long long monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

WaitResult wait_until(int fd, short events, long long deadline) {
  for (;;) {
    long long left = deadline - monotonic_ms();
    if (left < 0) left = 0;
    struct pollfd pfd = {fd, events, 0};
    int r = poll(&pfd, 1, left > 0x7fffffff ? 0x7fffffff : (int)left);
    if (r > 0) return WAIT_READY;
    if (r == 0) return WAIT_TIMED_OUT;
    if (errno != EINTR) return WAIT_FAILED;
  }
}

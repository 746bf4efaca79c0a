// The clock entry points of the preload library: every clock the programs
// read is the board's, and their sleeps and waits (poll, select, condition
// variables) run on the board clock, which skips the time in which every
// process of the camera only waits.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "interpose.h"
#include "sim_board.h"

using namespace simboard;

namespace {

// A spinning program's look at a board device: a millisecond of board time.
constexpr int64_t kSpinNs = 1000000;

// When the earliest pending ABF press among fds falls due, or NO_DEADLINE.
int64_t abf_due(const struct pollfd* fds, nfds_t n) {
  int64_t due = NO_DEADLINE;
  lock();
  const Scenario& sc = state().sc;
  for (nfds_t i = 0; i < n; ++i) {
    SimFd* f = find_fd(fds[i].fd);
    if (!f || f->kind != FdKind::abf || f->abf_signalled || sc.abf != AbfMode::press) continue;
    int64_t at = (f->opened_ms + sc.abf_press_ms) * 1000000LL;
    if (at < due) due = at;
  }
  unlock();
  return due;
}

// Sleeps of the program on the board clock. Returns 0, or -1 with EINTR and
// the rest in *left.
int board_sleep(int64_t ns, int64_t* left) {
  int64_t deadline = board_ns() + (ns > 0 ? ns : 0);
  int r = board_wait(nullptr, 0, deadline);
  if (r < 0) {
    if (left) *left = deadline - board_ns() > 0 ? deadline - board_ns() : 0;
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int poll(struct pollfd* fds, nfds_t n, int timeout) {
  if (ready() && fds) {
    lock();
    for (nfds_t i = 0; i < n; ++i) touch_abf(fds[i].fd);
    unlock();
  }
  if (ready() && fds && n > 0 && board_clock_on()) {
    int inner = waits_inside(fds, n);
    if (inner && timeout == 0) {
      int r = real().poll(fds, n, 0);
      // Looking at a board device takes a moment of the board's time too,
      // so a program that spins on one sees the clock move on.
      if (inner == 2) {
        int e = errno;
        board_wait(nullptr, 0, board_ns() + kSpinNs);
        errno = e;
      }
      return r;
    }
    if (inner) {
      int64_t deadline = timeout < 0 ? NO_DEADLINE : board_ns() + timeout * 1000000LL;
      for (;;) {
        int64_t due = abf_due(fds, n);
        int r = board_wait(fds, n, due < deadline ? due : deadline);
        if (r != 0 || board_ns() >= deadline) return r;
        lock();
        for (nfds_t i = 0; i < n; ++i) touch_abf(fds[i].fd);
        unlock();
      }
    }
  }
  return real().poll(fds, n, timeout);
}

int __poll_chk(struct pollfd* fds, nfds_t n, int timeout, size_t fdslen) {
  (void)fdslen;
  return poll(fds, n, timeout);
}

int select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) {
  if (ready() && r) {
    lock();
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd)
      if (FD_ISSET(fd, r)) touch_abf(fd);
    unlock();
  }
  return real().select(nfds, r, w, e, tv);
}

// ---------------------------------------------------------------------------
// Time. Every clock the programs read is the board's: the machine's plus what
// the board has skipped.

// Straight system calls: these run before the scenario is read and inside
// the library's own code. The wall clock is the one the scenario can step
// back.
int clock_gettime(clockid_t clk, struct timespec* ts) __THROW {
  int r = sys_clock_gettime(clk, ts);
  if (r != 0 || clk == CLOCK_PROCESS_CPUTIME_ID || clk == CLOCK_THREAD_CPUTIME_ID) return r;
  int64_t ns = ts->tv_nsec + board_offset_ns();
  ts->tv_sec += (time_t)(ns / 1000000000LL);
  ts->tv_nsec = (long)(ns % 1000000000LL);
  if (clk == CLOCK_REALTIME || clk == CLOCK_REALTIME_COARSE) ts->tv_sec += (time_t)wallclock_offset_s();
  return 0;
}

int gettimeofday(struct timeval* tv, void* tz) __THROW {
  struct timespec ts;
  if (tz) memset(tz, 0, 2 * sizeof(int));
  clock_gettime(CLOCK_REALTIME, &ts);
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = (suseconds_t)(ts.tv_nsec / 1000);
  return 0;
}

time_t time(time_t* out) __THROW {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
  if (!board_clock_on()) return real().nanosleep(req, rem);
  if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000L) {
    errno = EINVAL;
    return -1;
  }
  int64_t left = 0;
  if (board_sleep(req->tv_sec * 1000000000LL + req->tv_nsec, &left) == 0) return 0;
  if (rem) {
    rem->tv_sec = (time_t)(left / 1000000000LL);
    rem->tv_nsec = (long)(left % 1000000000LL);
  }
  return -1;
}

int clock_nanosleep(clockid_t clk, int flags, const struct timespec* req, struct timespec* rem) {
  if (!board_clock_on() || (clk != CLOCK_MONOTONIC && clk != CLOCK_REALTIME && clk != CLOCK_BOOTTIME)) {
    return real().clock_nanosleep(clk, flags, req, rem);
  }
  if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000L) return EINVAL;
  int64_t ns = req->tv_sec * 1000000000LL + req->tv_nsec;
  if (flags & TIMER_ABSTIME) {
    struct timespec now;
    clock_gettime(clk, &now);
    ns -= now.tv_sec * 1000000000LL + now.tv_nsec;
  }
  int64_t left = 0;
  if (board_sleep(ns, &left) == 0) return 0;
  if (rem && !(flags & TIMER_ABSTIME)) {
    rem->tv_sec = (time_t)(left / 1000000000LL);
    rem->tv_nsec = (long)(left % 1000000000LL);
  }
  return EINTR;
}

unsigned int sleep(unsigned int seconds) {
  struct timespec req = {(time_t)seconds, 0}, rem = {0, 0};
  if (nanosleep(&req, &rem) == 0) return 0;
  return (unsigned)rem.tv_sec + (rem.tv_nsec > 0);
}

int usleep(useconds_t us) {
  struct timespec req = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000L};
  return nanosleep(&req, nullptr);
}

// Condition variables: their clock is set when they are made; the default,
// for static ones too, is the wall clock.
namespace {
struct CondClock {
  const pthread_cond_t* cond;
  clockid_t clk;
};
CondClock g_cond_clocks[64];
int g_cond_clocks_n = 0;

clockid_t clock_of(const pthread_cond_t* c) {
  clockid_t clk = CLOCK_REALTIME;
  lock();
  for (int i = 0; i < g_cond_clocks_n; ++i)
    if (g_cond_clocks[i].cond == c) clk = g_cond_clocks[i].clk;
  unlock();
  return clk;
}
}  // namespace

int pthread_cond_init(pthread_cond_t* c, const pthread_condattr_t* attr) __THROW {
  clockid_t clk = CLOCK_REALTIME;
  if (attr) pthread_condattr_getclock(attr, &clk);
  lock();
  int i = 0;
  while (i < g_cond_clocks_n && g_cond_clocks[i].cond != c) ++i;
  if (i < 64) {
    g_cond_clocks[i] = {c, clk};
    if (i == g_cond_clocks_n) ++g_cond_clocks_n;
  }
  unlock();
  return real().pthread_cond_init(c, attr);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  bool on = ready() && board_clock_on();
  if (on) board_wait_thread_begin();
  int r = real().pthread_cond_wait(c, m);
  if (on) board_wait_child_end();
  return r;
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* abs) {
  if (!ready() || !board_clock_on()) return real().pthread_cond_timedwait(c, m, abs);
  return board_cond_wait(c, m, clock_of(c), abs, real().pthread_cond_clockwait);
}

int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clk, const struct timespec* abs) {
  if (!ready() || !board_clock_on()) return real().pthread_cond_clockwait(c, m, clk, abs);
  return board_cond_wait(c, m, clk, abs, real().pthread_cond_clockwait);
}

}  // extern "C"

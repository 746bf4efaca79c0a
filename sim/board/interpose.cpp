// The libc entry points the preload library takes over. Everything that is
// not a board device goes straight on to the C library.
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

#include "sim_board.h"

using namespace simboard;

namespace {

// The board's devices: the path the program opens, the model behind it,
// and the scenario's word on whether the board has it.
struct Device {
  const char* path;
  FdKind kind;
  bool Scenario::*present;
};
const Device kDevices[] = {
    {"/dev/kesio", FdKind::kesio, &Scenario::kesio_present},
    {"/dev/ipc_stm8", FdKind::stm8, &Scenario::stm8_present},
    {"/dev/rtc", FdKind::rtc, &Scenario::rtc_present},
    {"/dev/abf_trigger", FdKind::abf, &Scenario::abf_present},
    {"/dev/uart2", FdKind::uart, &Scenario::uart_present},
};

const Device* device_of(const char* path) {
  if (!path) return nullptr;
  for (const Device& d : kDevices)
    if (strcmp(path, d.path) == 0) return &d;
  return nullptr;
}

const Device* device_of(FdKind kind) {
  for (const Device& d : kDevices)
    if (d.kind == kind) return &d;
  return nullptr;
}

const char* mode_name(int flags) {
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return "rdonly";
    case O_WRONLY:
      return "wronly";
    default:
      return "rdwr";
  }
}

int absent(const char* path) {
  logf("open %s absent", path);
  errno = ENOENT;
  return -1;
}

// The serial port is the near end of a pty; the far end stays with the
// fixture, inside this process, until the program closes the port.
int open_uart(const char* path, int flags) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    int e = errno;
    if (master >= 0) real().close(master);
    logf("open %s failed: no pty (%s)", path, strerror(e));
    errno = e;
    return -1;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  int fd = real().open(name, (flags & ~(O_CREAT | O_TRUNC)) | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    real().close(master);
    errno = e;
    return -1;
  }
  SimFd* f = add_fd(fd, FdKind::uart);
  if (f) f->master = master;
  return fd;
}

// Returns true when path is a board device (the result is then in *ret).
bool sim_open(const char* path, int flags, int* ret) {
  const Device* d = device_of(path);
  if (!d) return false;
  lock();
  const Scenario& sc = state().sc;
  if (!(sc.*d->present)) {
    *ret = absent(path);
    unlock();
    return true;
  }
  int fd = -1;
  switch (d->kind) {
    case FdKind::abf: {
      fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
      SimFd* f = fd >= 0 ? add_fd(fd, FdKind::abf) : nullptr;
      if (f && state().abf_opened_ms < 0) state().abf_opened_ms = f->opened_ms;
      if (f) abf_update(f);
      break;
    }
    case FdKind::uart:
      fd = open_uart(path, flags);
      break;
    default:
      // A real descriptor, so that counting and closing are the kernel's.
      fd = real().open("/dev/null", flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK));
      if (fd >= 0) add_fd(fd, d->kind);
      break;
  }
  int e = errno;
  if (fd >= 0)
    logf("open %s mode=%s fd=%d", path, mode_name(flags), fd);
  else
    logf("open %s failed: %s", path, strerror(e));
  unlock();
  errno = e;
  *ret = fd;
  return true;
}

int open_common(const char* path, int flags, mode_t mode) {
  int r;
  if (sim_open(path, flags, &r)) return r;
  int fd = real().open(path, flags, mode);
  if (fd >= 0 && path && strcmp(path, "/mnt/usbtest.dat") == 0) {
    lock();
    if (state().corrupt_left > 0) add_fd(fd, FdKind::sdfile);
    unlock();
  }
  return fd;
}

void touch_abf(int fd) {
  SimFd* f = find_fd(fd);
  if (f && f->kind == FdKind::abf) abf_update(f);
}

// A spinning program's look at a board device: a millisecond of board time.
constexpr int64_t kSpinNs = 1000000;

// Whether only the processes on the board clock can make fd ready: a board
// device, or a local socket whose peer is on the clock (or a listening one,
// which only the camera's own processes reach).
bool inside(int fd) {
  lock();
  SimFd* f = find_fd(fd);
  bool device = f && (f->kind == FdKind::uart || f->kind == FdKind::abf);
  unlock();
  if (device) return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  struct sockaddr_storage a;
  socklen_t alen = sizeof a;
  if (getsockname(fd, (struct sockaddr*)&a, &alen) != 0 || a.ss_family != AF_UNIX) return false;
  int listening = 0;
  socklen_t len = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) return true;
  struct ucred cred;
  len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && board_clock_knows(cred.pid);
}

// 0: some descriptor can be made ready from outside; 1: none can; 2: all
// are board devices.
int waits_inside(const struct pollfd* fds, nfds_t n) {
  bool devices = true;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].fd < 0) continue;
    if (!inside(fds[i].fd)) return 0;
    lock();
    SimFd* f = find_fd(fds[i].fd);
    if (!f) devices = false;
    unlock();
  }
  return devices ? 2 : 1;
}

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

// A blocking receive on a local socket whose peer is on the board clock: the
// wait is the board's, bounded by the socket's receive time-out as the
// kernel would bound it. *deadline is the board time it ends.
bool socket_wait(int fd, int flags, int64_t* deadline) {
  if (!board_clock_on() || (flags & MSG_DONTWAIT)) return false;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || (fl & O_NONBLOCK) || !inside(fd)) return false;
  lock();
  bool device = find_fd(fd) != nullptr;
  unlock();
  if (device) return false;  // the serial port keeps its own termios timing
  struct timeval tv = {0, 0};
  socklen_t len = sizeof tv;
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  int64_t ns = tv.tv_sec * 1000000000LL + tv.tv_usec * 1000LL;
  *deadline = ns > 0 ? board_ns() + ns : NO_DEADLINE;
  return true;
}

// 1 when fd is readable, -1 with EAGAIN when the deadline passed first (the
// kernel's answer to a receive time-out), -1 on an interrupted wait.
int wait_readable(int fd, int64_t deadline) {
  struct pollfd p = {fd, POLLIN, 0};
  int r = board_wait(&p, 1, deadline);
  if (r == 0) {
    errno = EAGAIN;
    return -1;
  }
  return r < 0 ? -1 : 1;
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

// A wait for a child process that blocks is one the board may skip, until
// the children it waits for are gone.
template <typename Call>
auto child_wait(int options, Call call) -> decltype(call()) {
  bool block = ready() && !(options & WNOHANG);
  if (block) board_wait_child_begin();
  auto r = call();
  int e = errno;
  if (block) board_wait_child_end();
  errno = e;
  return r;
}

struct Start {
  void* (*fn)(void*);
  void* arg;
  int slot;
};

void* thread_start(void* p) {
  Start s = *(Start*)p;
  free(p);
  board_clock_claim(s.slot);
  return s.fn(s.arg);
}

}  // namespace

// The mode argument is there only when the flags create a file.
#define OPEN_MODE(flags, mode)                                 \
  mode_t mode = 0;                                             \
  if (((flags)&O_CREAT) || ((flags)&O_TMPFILE) == O_TMPFILE) { \
    va_list ap;                                                \
    va_start(ap, flags);                                       \
    mode = (mode_t)va_arg(ap, int);                            \
    va_end(ap);                                                \
  }

extern "C" {

int open(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  return open_common(path, flags, mode);
}

// With 64-bit offsets on a 32-bit build (the ARM build) open, stat and lstat
// are already the large-file entries: their twins would be
// second definitions of the same symbols.
#ifndef __USE_FILE_OFFSET64
int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  return open_common(path, flags | O_LARGEFILE, mode);
}

#endif

int __open_2(const char* path, int flags) { return open_common(path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_common(path, flags | O_LARGEFILE, 0); }

int openat(int dirfd, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  int r;
  if (sim_open(path, flags, &r)) return r;  // absolute device paths only
  return real().openat(dirfd, path, flags, mode);
}

int close(int fd) {
  board_clock_touched();
  if (ready()) {
    lock();
    SimFd* f = find_fd(fd);
    if (f) {
      // The card's test file is no device: its closes are not logged.
      const Device* d = device_of(f->kind);
      if (d) logf("close %s fd=%d", d->path, fd);
      if (f->master >= 0) real().close(f->master);
      *f = SimFd();
    }
    unlock();
  }
  return real().close(fd);
}

int ioctl(int fd, unsigned long req, ...) __THROW {
  va_list ap;
  va_start(ap, req);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  board_clock_touched();
  if (ready()) {
    lock();
    SimFd* f = find_fd(fd);
    if (f && f->kind != FdKind::uart && f->kind != FdKind::sdfile) {
      int r;
      switch (f->kind) {
        case FdKind::kesio:
          r = kesio_ioctl(req, arg);
          break;
        case FdKind::stm8:
          r = stm8_ioctl(req, arg);
          break;
        case FdKind::rtc:
          r = rtc_ioctl(f, req, arg);
          break;
        default:
          logf("abf unexpected request 0x%lx", req);
          errno = ENOTTY;
          r = -1;
          break;
      }
      int e = errno;
      unlock();
      errno = e;
      return r;
    }
    unlock();
  }
  return real().ioctl(fd, req, arg);
}

// The card's data can be made to come back wrong: one byte per read call, for
// the number of reads the scenario says.
static ssize_t read_common(int fd, void* buf, size_t n) {
  int64_t deadline;
  if (ready() && socket_wait(fd, 0, &deadline)) {
    int r = wait_readable(fd, deadline);
    if (r <= 0) return r;
  }
  ssize_t r = real().read(fd, buf, n);
  if (r > 0 && ready()) {
    lock();
    SimFd* f = find_fd(fd);
    if (f && f->kind == FdKind::sdfile && state().corrupt_left > 0) {
      --state().corrupt_left;
      ((unsigned char*)buf)[r / 2] ^= 0x01;
      logf("card read of %zd bytes came back with one wrong byte", r);
    }
    unlock();
  }
  return r;
}

ssize_t read(int fd, void* buf, size_t n) { return read_common(fd, buf, n); }

// The serial port can be made to take only part of a write, as a port whose
// transmit buffer is full would.
ssize_t write(int fd, const void* buf, size_t n) {
  board_clock_touched();
  if (ready() && n > 1) {
    lock();
    SimFd* f = find_fd(fd);
    bool cut = false;
    if (f && f->kind == FdKind::uart) {
      int k = ++state().sc.uart_writes;
      cut = k <= 32 && (state().sc.uart_write_short_mask >> (k - 1)) & 1u;
      if (cut) logf("uart2 write %d takes %zu of %zu bytes", k, n / 2, n);
    }
    unlock();
    if (cut) n /= 2;
  }
  return real().write(fd, buf, n);
}
ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
  (void)buflen;
  return read_common(fd, buf, n);
}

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

int access(const char* path, int mode) __THROW {
  lock();
  int e = sd_name_exists(path);
  if (e >= 0) logf("access %s %s", path, e ? "present" : "absent");
  unlock();
  if (e == 1) return 0;
  if (e == 0) {
    errno = ENOENT;
    return -1;
  }
  return real().access(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) __THROW {
  lock();
  int e = sd_name_exists(path);
  unlock();
  if (e >= 0) return access(path, mode);
  return real().faccessat(dirfd, path, mode, flags);
}

// Card names look like block devices to stat, whichever record the caller
// passes (large-file callers and 32-bit builds with 64-bit offsets use
// stat64).
extern "C++" {
namespace {
template <typename St>
bool card_stat(const char* path, St* st, int* ret) {
  lock();
  int e = sd_name_exists(path);
  if (e >= 0) logf("stat %s %s", path, e ? "present" : "absent");
  unlock();
  if (e < 0) return false;
  if (e == 0) {
    errno = ENOENT;
    *ret = -1;
    return true;
  }
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFBLK | 0660;
  st->st_rdev = makedev(179, 0);
  *ret = 0;
  return true;
}
}  // namespace
}  // extern "C++"

#define CARD_STAT(name, record)                                 \
  int name(const char* path, struct record* st) __THROW {       \
    int r;                                                      \
    return card_stat(path, st, &r) ? r : real().name(path, st); \
  }
CARD_STAT(stat, stat)
CARD_STAT(lstat, stat)
// Large-file callers of a build without 64-bit offsets come in here.
#ifndef __USE_FILE_OFFSET64
CARD_STAT(stat64, stat64)
CARD_STAT(lstat64, stat64)
#endif

int mount(const char* source, const char* target, const char* fstype, unsigned long flags,
          const void* data) __THROW {
  if (fstype && strcmp(fstype, "vfat") == 0) {
    lock();
    int r = sd_mount(source, target, flags);
    int e = errno;
    unlock();
    if (r != -2) {
      errno = e;
      return r;
    }
  }
  int r = real().mount(source, target, fstype, flags, data);
  int e = errno;
  lock();
  logf("mount %s on %s %s ret=%d", source ? source : "(null)", target ? target : "(null)",
       fstype ? fstype : "(null)", r);
  unlock();
  errno = e;
  return r;
}

static int logged_umount(const char* target, int r) {
  int e = errno;
  lock();
  if (r == 0)
    logf("umount %s ret=0", target ? target : "(null)");
  else
    logf("umount %s ret=-1 errno=%d", target ? target : "(null)", e);
  unlock();
  errno = e;
  return r;
}

int umount(const char* target) __THROW { return logged_umount(target, real().umount(target)); }
int umount2(const char* target, int flags) __THROW {
  return logged_umount(target, real().umount2(target, flags));
}

// The shell the program starts can be refused, as when the board is out of
// processes or memory.
int system(const char* cmd) {
  lock();
  int n = ++state().shell_calls;
  bool refuse = n <= 32 && (state().sc.shell_fail_mask >> (n - 1)) & 1u;
  logf("system \"%s\"%s", cmd ? cmd : "(null)", refuse ? " refused" : "");
  unlock();
  if (refuse) {
    errno = EAGAIN;
    return -1;
  }
  board_clock_touched();
  board_wait_child_begin();
  int r = real().system(cmd);
  int e = errno;
  board_wait_child_end();
  errno = e;
  return r;
}

extern void* __libc_malloc(size_t);

void* malloc(size_t n) __THROW {
  if (n == (1u << 20) && alloc_fail_1m()) {
    logf("malloc of %zu bytes refused", n);
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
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

// ---------------------------------------------------------------------------
// Waits for other processes of the camera and for local peers.

ssize_t recv(int fd, void* buf, size_t n, int flags) {
  int64_t deadline;
  if (ready() && socket_wait(fd, flags, &deadline)) {
    for (;;) {
      int r = wait_readable(fd, deadline);
      if (r <= 0) return r;
      ssize_t k = real().recv(fd, buf, n, flags | MSG_DONTWAIT);
      if (k >= 0 || errno != EAGAIN) return k;
    }
  }
  return real().recv(fd, buf, n, flags);
}

static int accept_common(int fd, struct sockaddr* a, socklen_t* alen, int flags, bool four) {
  int64_t deadline;
  if (ready() && socket_wait(fd, 0, &deadline)) {
    for (;;) {
      int r = wait_readable(fd, NO_DEADLINE);
      if (r < 0) return -1;
      int fl = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, fl | O_NONBLOCK);
      int c = real().accept4(fd, a, alen, flags);
      int e = errno;
      fcntl(fd, F_SETFL, fl);
      errno = e;
      if (c >= 0 || errno != EAGAIN) return c;
    }
  }
  return four ? real().accept4(fd, a, alen, flags) : real().accept(fd, a, alen);
}

int accept(int fd, struct sockaddr* a, socklen_t* alen) { return accept_common(fd, a, alen, 0, false); }
int accept4(int fd, struct sockaddr* a, socklen_t* alen, int flags) {
  return accept_common(fd, a, alen, flags, true);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  return child_wait(options, [&] { return real().waitpid(pid, status, options); });
}

pid_t wait(int* status) { return waitpid(-1, status, 0); }

pid_t wait3(int* status, int options, struct rusage* ru) {
  return child_wait(options, [&] { return real().wait3(status, options, ru); });
}

pid_t wait4(pid_t pid, int* status, int options, struct rusage* ru) {
  return child_wait(options, [&] { return real().wait4(pid, status, options, ru); });
}

int waitid(idtype_t idtype, id_t id, siginfo_t* info, int options) {
  return child_wait(options, [&] { return real().waitid(idtype, id, info, options); });
}

// What a thread sends or connects to may be what another one waits for.
ssize_t send(int fd, const void* buf, size_t n, int flags) {
  board_clock_touched();
  return real().send(fd, buf, n, flags);
}
ssize_t sendto(int fd, const void* buf, size_t n, int flags, const struct sockaddr* to, socklen_t tl) {
  board_clock_touched();
  return real().sendto(fd, buf, n, flags, to, tl);
}
ssize_t sendmsg(int fd, const struct msghdr* m, int flags) {
  board_clock_touched();
  return real().sendmsg(fd, m, flags);
}
ssize_t writev(int fd, const struct iovec* v, int n) {
  board_clock_touched();
  return real().writev(fd, v, n);
}
int connect(int fd, const struct sockaddr* a, socklen_t alen) {
  board_clock_touched();
  return real().connect(fd, a, alen);
}
int shutdown(int fd, int how) __THROW {
  board_clock_touched();
  return real().shutdown(fd, how);
}
int kill(pid_t pid, int sig) __THROW {
  if (sig != 0) board_clock_touched();
  return real().kill(pid, sig);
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

pid_t fork(void) {
  board_clock_touched();
  pid_t r = real().fork();
  if (r == 0) board_clock_after_fork();
  return r;
}

int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  board_clock_touched();
  int slot = board_clock_reserve();
  if (slot < 0) return real().pthread_create(t, attr, fn, arg);
  Start* s = (Start*)__libc_malloc(sizeof *s);
  if (!s) {
    board_clock_unreserve(slot);
    return EAGAIN;
  }
  s->fn = fn;
  s->arg = arg;
  s->slot = slot;
  int r = real().pthread_create(t, attr, thread_start, s);
  if (r != 0) {
    free(s);
    board_clock_unreserve(slot);
  }
  return r;
}

}  // extern "C"

// The main thread is on the board clock from the start, before it can make
// anyone wait for it; a process that ends leaves its place to its parent's
// wait.
__attribute__((constructor)) static void board_process_starts() { (void)state(); }
__attribute__((destructor)) static void board_process_ends() { board_clock_exit(); }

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
#include <time.h>
#include <unistd.h>

#include "sim_board.h"

using namespace simboard;

namespace {

enum class Dev { none, kesio, stm8, abf, rtc, uart };

Dev device_of(const char* path) {
  if (!path) return Dev::none;
  if (strcmp(path, "/dev/kesio") == 0) return Dev::kesio;
  if (strcmp(path, "/dev/ipc_stm8") == 0) return Dev::stm8;
  if (strcmp(path, "/dev/abf_trigger") == 0) return Dev::abf;
  if (strcmp(path, "/dev/rtc") == 0) return Dev::rtc;
  if (strcmp(path, "/dev/uart2") == 0) return Dev::uart;
  return Dev::none;
}

const char* mode_name(int flags) {
  switch (flags & O_ACCMODE) {
    case O_RDONLY: return "rdonly";
    case O_WRONLY: return "wronly";
    default: return "rdwr";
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
  Dev d = device_of(path);
  if (d == Dev::none) return false;
  lock();
  const Scenario& sc = state().sc;
  int fd = -1;
  switch (d) {
    case Dev::kesio:
    case Dev::stm8:
    case Dev::rtc: {
      bool present = d == Dev::kesio ? sc.kesio_present : d == Dev::stm8 ? sc.stm8_present : sc.rtc_present;
      if (!present) { *ret = absent(path); unlock(); return true; }
      // A real descriptor, so that counting and closing are the kernel's.
      fd = real().open("/dev/null", flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK));
      if (fd >= 0) add_fd(fd, d == Dev::kesio ? FdKind::kesio : d == Dev::stm8 ? FdKind::stm8 : FdKind::rtc);
      break;
    }
    case Dev::abf: {
      if (!sc.abf_present) { *ret = absent(path); unlock(); return true; }
      fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
      SimFd* f = fd >= 0 ? add_fd(fd, FdKind::abf) : nullptr;
      if (f && state().abf_opened_ms < 0) state().abf_opened_ms = f->opened_ms;
      if (f) abf_update(f);
      break;
    }
    case Dev::uart:
      if (!sc.uart_present) { *ret = absent(path); unlock(); return true; }
      fd = open_uart(path, flags);
      break;
    case Dev::none:
      break;
  }
  int e = errno;
  if (fd >= 0) logf("open %s mode=%s fd=%d", path, mode_name(flags), fd);
  else logf("open %s failed: %s", path, strerror(e));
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

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return open_common(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return open_common(path, flags | O_LARGEFILE, mode);
}

int __open_2(const char* path, int flags) { return open_common(path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_common(path, flags | O_LARGEFILE, 0); }

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  int r;
  if (sim_open(path, flags, &r)) return r;  // absolute device paths only
  return real().openat(dirfd, path, flags, mode);
}

int close(int fd) {
  if (ready()) {
    lock();
    SimFd* f = find_fd(fd);
    if (f) {
      const char* const names[] = {"/dev/kesio", "/dev/ipc_stm8", "/dev/rtc",
                                          "/dev/abf_trigger", "/dev/uart2", "/mnt/usbtest.dat"};
      if (f->kind != FdKind::sdfile) logf("close %s fd=%d", names[(int)f->kind], fd);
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
  if (ready()) {
    lock();
    SimFd* f = find_fd(fd);
    if (f && f->kind != FdKind::uart && f->kind != FdKind::sdfile) {
      int r;
      switch (f->kind) {
        case FdKind::kesio: r = kesio_ioctl(req, arg); break;
        case FdKind::stm8: r = stm8_ioctl(req, arg); break;
        case FdKind::rtc: r = rtc_ioctl(f, req, arg); break;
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

// Card names look like block devices to stat.
static bool card_stat(const char* path, struct stat* st, int* ret) {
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

int stat(const char* path, struct stat* st) __THROW {
  int r;
  if (card_stat(path, st, &r)) return r;
  return real().stat(path, st);
}

int lstat(const char* path, struct stat* st) __THROW {
  int r;
  if (card_stat(path, st, &r)) return r;
  return real().lstat(path, st);
}

// Large-file callers (and 32-bit builds with 64-bit offsets) come in here.
static bool card_stat64(const char* path, struct stat64* st, int* ret) {
  struct stat small;
  if (!card_stat(path, &small, ret)) return false;
  if (*ret == 0) {
    memset(st, 0, sizeof *st);
    st->st_mode = small.st_mode;
    st->st_rdev = small.st_rdev;
  }
  return true;
}

int stat64(const char* path, struct stat64* st) __THROW {
  int r;
  if (card_stat64(path, st, &r)) return r;
  return real().stat64(path, st);
}

int lstat64(const char* path, struct stat64* st) __THROW {
  int r;
  if (card_stat64(path, st, &r)) return r;
  return real().lstat64(path, st);
}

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

int umount(const char* target) __THROW {
  int r = real().umount(target);
  int e = errno;
  lock();
  if (r == 0) logf("umount %s ret=0", target ? target : "(null)");
  else logf("umount %s ret=-1 errno=%d", target ? target : "(null)", e);
  unlock();
  errno = e;
  return r;
}

int umount2(const char* target, int flags) __THROW {
  int r = real().umount2(target, flags);
  int e = errno;
  lock();
  if (r == 0) logf("umount %s ret=0", target ? target : "(null)");
  else logf("umount %s ret=-1 errno=%d", target ? target : "(null)", e);
  unlock();
  errno = e;
  return r;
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
  return real().system(cmd);
}

// The wall clock, which the scenario can step back. Straight system calls:
// these run before the scenario is read and inside the library's own code.
static void wall_clock(struct timespec* ts) {
  syscall(SYS_clock_gettime, CLOCK_REALTIME, ts);
  ts->tv_sec += (time_t)wallclock_offset_s();
}

time_t time(time_t* out) __THROW {
  struct timespec ts;
  wall_clock(&ts);
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

int gettimeofday(struct timeval* tv, void* tz) __THROW {
  (void)tz;
  struct timespec ts;
  wall_clock(&ts);
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = (suseconds_t)(ts.tv_nsec / 1000);
  return 0;
}

int clock_gettime(clockid_t id, struct timespec* ts) __THROW {
  if (id != CLOCK_REALTIME) return (int)syscall(SYS_clock_gettime, id, ts);
  wall_clock(ts);
  return 0;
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

}  // extern "C"

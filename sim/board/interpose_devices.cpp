// The device entry points of the preload library: opening, reading,
// writing and closing the board's devices, their requests, the SD card's
// names, mount and file, and the faults the scenario injects into the
// shell and the allocator. Everything that is not a board device goes
// straight on to the C library.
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

}  // namespace

void simboard::touch_abf(int fd) {
  SimFd* f = find_fd(fd);
  if (f && f->kind == FdKind::abf) abf_update(f);
}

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

void* malloc(size_t n) __THROW {
  if (n == (1u << 20) && alloc_fail_1m()) {
    logf("malloc of %zu bytes refused", n);
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}

}  // extern "C"

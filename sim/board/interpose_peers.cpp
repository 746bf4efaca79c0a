// The preload library's tracking of local peers and processes: which
// descriptors only the camera's own processes can make ready, receives and
// accepts on local sockets waited for on the board clock, waits for child
// processes, and the threads and processes that join and leave the clock.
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

bool simboard::inside(int fd) {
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

int simboard::waits_inside(const struct pollfd* fds, nfds_t n) {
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

bool simboard::socket_wait(int fd, int flags, int64_t* deadline) {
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

int simboard::wait_readable(int fd, int64_t deadline) {
  struct pollfd p = {fd, POLLIN, 0};
  int r = board_wait(&p, 1, deadline);
  if (r == 0) {
    errno = EAGAIN;
    return -1;
  }
  return r < 0 ? -1 : 1;
}

namespace {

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

extern "C" {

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

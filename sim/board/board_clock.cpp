// The board's clock. The processes of one simulated camera that name the
// same clock file (SIM_BOARD_CLOCK) run on one clock: the machine's, plus the
// time the board has skipped. The board skips only when every thread of
// every one of those processes waits for something that only a deadline or
// one of them can bring about; it then jumps to the earliest deadline. A
// loop of half-second waits or a clock read once a second thus takes no time
// at all, while every clock the programs read and every wait they make keep
// the same relation to each other as on the board: what they compute from
// time stays right.
//
// A thread waiting on anything from outside (the tool's TCP connection, a
// pipe, a peer that does not share the clock) or running, or blocked where
// this library cannot see (a lock, a write), holds the clock to real time.
//
// Every wait entry bumps an epoch, and a thread waiting on descriptors
// confirms at the current epoch that they are still idle: whatever a thread
// did before it waited (a write, a connect, a close) is seen by everyone
// before the clock may move on.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "sim_board.h"

namespace simboard {
namespace {

enum SlotState : int32_t { FREE = 0, ACTIVE, WAITING, WAITING_CHILD, EXITED };

constexpr int64_t SLICE_NS = 1000000;  // how often a waiter looks again
constexpr int SLOTS = 128;
constexpr int32_t MAGIC = 0x53424b31;

// Fixed-size fields only: the same file may be shared by 32- and 64-bit
// builds of the stand-ins.
struct Slot {
  int32_t tid;
  int32_t pid;
  int32_t ppid;
  int32_t state;
  int32_t idle;       // 1: waits on nothing but its deadline
  int32_t reserved;   // 1: held by its creator for a thread about to start
  int64_t deadline;   // board time, ns
  int64_t confirmed;  // epoch at which its descriptors were last seen idle
};

struct Shared {
  int32_t magic;
  int32_t lock;    // tid of the holder, 0 when free
  int64_t offset;  // ns the board is ahead of the machine
  int64_t epoch;
  Slot slots[SLOTS];
};

Shared* g_clock = nullptr;
pthread_key_t g_thread_key;
__thread int t_slot = -1;
// Set by whatever this thread did that another thread may be waiting for
// (a write, a connect, a close, a driver request): its next wait lets every
// waiter look at its descriptors again before the clock moves.
__thread bool t_touched = true;

int (*real_clock_gettime)(clockid_t, struct timespec*);
int (*real_nanosleep)(const struct timespec*, struct timespec*);
int (*real_ppoll)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);

int32_t my_tid() { return (int32_t)syscall(SYS_gettid); }

bool alive(int32_t tid) { return syscall(SYS_kill, tid, 0) == 0 || errno != ESRCH; }

int64_t machine_ns() {
  struct timespec ts;
  if (real_clock_gettime)
    real_clock_gettime(CLOCK_MONOTONIC, &ts);
  else
    sys_clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int64_t offset_now() { return g_clock ? __atomic_load_n(&g_clock->offset, __ATOMIC_ACQUIRE) : 0; }

// A lock over the shared page. A process that dies holding it (a test's
// SIGKILL) must not stop the others: its lock is taken over.
void take() {
  int32_t me = my_tid();
  for (int spins = 0;; ++spins) {
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&g_clock->lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    if (spins > 1000 && !alive(expected) &&
        __atomic_compare_exchange_n(&g_clock->lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return;
    sched_yield();
  }
}
void give() { __atomic_store_n(&g_clock->lock, 0, __ATOMIC_RELEASE); }

void bump() { __atomic_add_fetch(&g_clock->epoch, 1, __ATOMIC_ACQ_REL); }
int64_t epoch() { return __atomic_load_n(&g_clock->epoch, __ATOMIC_ACQUIRE); }

void release_slot(int i) {
  take();
  Slot& s = g_clock->slots[i];
  if (s.tid == my_tid()) s = Slot();
  bump();
  give();
}

void thread_ends(void* p) {
  (void)p;
  if (g_clock && t_slot >= 0) release_slot(t_slot);
  t_slot = -1;
}

// With the lock held: a free slot (or one of a thread gone) made tid's, a
// running one, or -1 when the table is full.
int take_free_slot(int32_t tid, bool reserved) {
  for (int i = 0; i < SLOTS; ++i) {
    Slot& s = g_clock->slots[i];
    if (s.tid != 0 && alive(s.tid)) continue;
    s = Slot();
    s.tid = tid;
    s.pid = getpid();
    s.ppid = getppid();
    s.state = ACTIVE;
    s.reserved = reserved;
    return i;
  }
  return -1;
}

// This thread's slot, taken on first use. -1 when the table is full: the
// thread then never lets the clock skip (it is taken as always running).
int self() {
  if (!g_clock) return -1;
  if (t_slot >= 0) return t_slot;
  int32_t tid = my_tid();
  take();
  int found = -1;
  for (int i = 0; i < SLOTS && found < 0; ++i)
    if (g_clock->slots[i].tid == tid && !g_clock->slots[i].reserved) found = i;  // after an exec
  if (found < 0) found = take_free_slot(tid, false);
  give();
  t_slot = found;
  if (found >= 0) pthread_setspecific(g_thread_key, (void*)1);
  return found;
}

bool has_live_child(int32_t pid) {
  for (const Slot& s : g_clock->slots)
    if (s.tid != 0 && s.ppid == pid && s.state != EXITED && alive(s.tid)) return true;
  return false;
}

// With the lock held: when every thread waits and has seen its descriptors
// idle since the last change, jump to the earliest deadline.
void advance_locked() {
  int64_t e = epoch();
  int64_t first = NO_DEADLINE;
  for (Slot& s : g_clock->slots) {
    if (s.tid == 0) continue;
    bool waits = (s.state == WAITING && (s.idle || s.confirmed == e)) ||
                 (s.state == WAITING_CHILD && has_live_child(s.pid));
    if (!waits) {
      if (alive(s.tid)) return;
      s = Slot();  // a thread gone without a word (killed)
      continue;
    }
    if (s.state == WAITING && s.deadline < first) first = s.deadline;
  }
  if (first == NO_DEADLINE) return;
  int64_t now = machine_ns() + g_clock->offset;
  if (first > now) __atomic_add_fetch(&g_clock->offset, first - now, __ATOMIC_ACQ_REL);
}

void enter(int i, int32_t state, int64_t deadline, bool idle) {
  take();
  Slot& s = g_clock->slots[i];
  s.state = state;
  s.deadline = deadline;
  s.idle = idle;
  s.confirmed = -1;
  // A sleep after nothing but looking (a program spinning on a device and
  // the clock) changes nothing anyone waits for.
  if (!idle || t_touched) bump();
  t_touched = false;
  give();
}

void leave(int i) {
  take();
  g_clock->slots[i].state = ACTIVE;
  give();
}

struct timespec to_timespec(int64_t ns) {
  struct timespec ts = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
  return ts;
}

}  // namespace

bool board_clock_on() { return g_clock != nullptr; }

void board_clock_touched() { t_touched = true; }

int64_t board_ns() { return machine_ns() + offset_now(); }

int64_t board_offset_ns() { return offset_now(); }

void board_clock_init(const char* path) {
  real_clock_gettime = (int (*)(clockid_t, struct timespec*))libc_next("clock_gettime");
  real_nanosleep = (int (*)(const struct timespec*, struct timespec*))libc_next("nanosleep");
  real_ppoll = (int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*))libc_next("ppoll");
  if (!path || !*path || !real_clock_gettime || !real_nanosleep || !real_ppoll) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    logf("board clock %s unusable: %s; the clock runs in real time", path, strerror(errno));
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_size < (off_t)sizeof(Shared) && ftruncate(fd, sizeof(Shared)) != 0)) {
    logf("board clock %s unusable: %s; the clock runs in real time", path, strerror(errno));
    syscall(SYS_close, fd);
    return;
  }
  void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  syscall(SYS_close, fd);
  if (p == MAP_FAILED) return;
  Shared* sh = (Shared*)p;
  int32_t zero = 0;
  __atomic_compare_exchange_n(&sh->magic, &zero, MAGIC, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  if (__atomic_load_n(&sh->magic, __ATOMIC_ACQUIRE) != MAGIC) {
    munmap(p, sizeof(Shared));
    return;
  }
  if (pthread_key_create(&g_thread_key, thread_ends) != 0) return;
  g_clock = sh;
  self();
}

void board_clock_after_fork() {
  t_slot = -1;
  t_touched = true;
  self();
}

// The slot of a thread about to be created, held in the creator's name until
// the thread takes it: a thread that has not started yet must hold the clock
// as a running one does.
int board_clock_reserve() {
  if (!g_clock || self() < 0) return -1;
  int32_t tid = my_tid();
  take();
  int found = take_free_slot(tid, true);
  give();
  return found;
}

void board_clock_claim(int i) {
  if (!g_clock || i < 0) return;
  take();
  g_clock->slots[i].tid = my_tid();
  g_clock->slots[i].reserved = 0;
  give();
  t_slot = i;
  pthread_setspecific(g_thread_key, (void*)1);
}

void board_clock_unreserve(int i) {
  if (!g_clock || i < 0) return;
  take();
  g_clock->slots[i] = Slot();
  bump();
  give();
}

void board_clock_exit() {
  if (!g_clock) return;
  take();
  int32_t pid = getpid();
  for (Slot& s : g_clock->slots)
    if (s.tid != 0 && s.pid == pid) s.state = EXITED;
  bump();
  give();
}

bool board_clock_knows(int32_t pid) {
  if (!g_clock || pid <= 0) return false;
  for (const Slot& s : g_clock->slots)
    if (s.tid != 0 && s.pid == pid && s.state != EXITED) return true;
  return false;
}

int board_wait(struct pollfd* fds, unsigned long n, int64_t deadline) {
  int i = self();
  if (i < 0) {
    // No slot: wait in real time.
    int64_t left = deadline == NO_DEADLINE ? -1 : deadline - board_ns();
    if (left < 0 && deadline != NO_DEADLINE) left = 0;
    struct timespec ts = to_timespec(left);
    if (n) return real_ppoll(fds, n, left < 0 ? nullptr : &ts, nullptr);
    if (left > 0) real_nanosleep(&ts, nullptr);
    return 0;
  }
  enter(i, WAITING, deadline, n == 0);
  int r = 0;
  for (;;) {
    if (n) {
      int64_t e = epoch();
      struct timespec zero = {0, 0};
      r = real_ppoll(fds, n, &zero, nullptr);
      if (r != 0) break;
      __atomic_store_n(&g_clock->slots[i].confirmed, e, __ATOMIC_RELEASE);
    }
    if (board_ns() >= deadline) break;
    take();
    advance_locked();
    give();
    int64_t left = deadline - board_ns();
    if (left <= 0) break;
    struct timespec slice = to_timespec(left < SLICE_NS ? left : SLICE_NS);
    if (n) {
      r = real_ppoll(fds, n, &slice, nullptr);
      if (r != 0) break;
    } else if (real_nanosleep(&slice, nullptr) != 0 && errno == EINTR) {
      r = -1;
      break;
    }
  }
  int e = errno;
  leave(i);
  errno = e;
  return r;
}

int board_cond_wait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clk, const struct timespec* abs,
                    int (*clockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*)) {
  // The program took abs from the board's clock of that kind.
  struct timespec now;
  clock_gettime(clk, &now);
  int64_t deadline = board_ns() + (abs->tv_sec - now.tv_sec) * 1000000000LL + (abs->tv_nsec - now.tv_nsec);
  int i = self();
  // Only another thread of this process can signal: one that runs, and so
  // holds the clock, until it has.
  if (i >= 0) enter(i, WAITING, deadline, true);
  int r;
  for (;;) {
    int64_t left = deadline - board_ns();
    if (left > 0 && i >= 0) {
      take();
      advance_locked();
      give();
      left = deadline - board_ns();
    }
    if (left <= 0) {
      r = ETIMEDOUT;
      break;
    }
    struct timespec until = to_timespec(machine_ns() + (left < SLICE_NS || i < 0 ? left : SLICE_NS));
    r = clockwait(c, m, CLOCK_MONOTONIC, &until);
    if (r != ETIMEDOUT) break;  // signalled (or woken for nothing, which callers allow)
  }
  if (i >= 0) leave(i);
  return r;
}

void board_wait_child_begin() {
  int i = self();
  if (i >= 0) enter(i, WAITING_CHILD, NO_DEADLINE, true);
}

void board_wait_thread_begin() {
  int i = self();
  if (i >= 0) enter(i, WAITING, NO_DEADLINE, true);
}

void board_wait_child_end() {
  int i = self();
  if (i >= 0) leave(i);
}

}  // namespace simboard

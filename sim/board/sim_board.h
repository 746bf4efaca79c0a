// The simulated camera board: scenario, state and device models shared by the
// libc entry points of the preload library (interpose.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>

struct pollfd;
struct rusage;
struct iovec;
struct stat;
struct stat64;

namespace simboard {

// A 32-bit build with 64-bit time_t (the ARM build) calls the C library's
// 64-bit time entries (__clock_gettime64, __ioctl_time64, ...), and the
// definitions of this library become those entries too. libc_next() looks up
// the next definition under the name this build's callers use, and
// sys_clock_gettime() fills this build's struct timespec straight from the
// kernel.
void* libc_next(const char* name);
int sys_clock_gettime(clockid_t clk, struct timespec* ts);

// ---------------------------------------------------------------------------
// The driver's own view of its interface. Kept apart from the program's
// headers on purpose: a wrong number on either side shows up as an unknown
// request in the log instead of agreeing with itself.
constexpr unsigned long KESIO_DIR_IN = 0x40044701UL;
constexpr unsigned long KESIO_DIR_OUT = 0x40044702UL;
constexpr unsigned long KESIO_GET = 0x80044703UL;
constexpr unsigned long KESIO_SET = 0x40044704UL;
constexpr unsigned long STM8_READ = 0x80046D01UL;
constexpr unsigned long STM8_WRITE = 0x40046D02UL;
constexpr unsigned long RTC_READ_TIME = 0x80247009UL;

struct GpioRecord {
  uint32_t gpio_id;
  uint32_t value;
};
struct McuRecord {
  int32_t index;
  int32_t value;
};

constexpr int MAX_PINS = 256;
constexpr int MAX_RULES = 32;
constexpr int MAX_SEQ = 32;
constexpr int MAX_ANSWERS = 16;
constexpr int MCU_REGS = 15;

enum class Wiring { none, loop, level, seq };
enum class Answer { valid, bad_check, short_answer, wrong_start, silent };
enum class RtcMode { running, stopped };
enum class AbfMode { idle, pending, press };
enum class SdSlot { absent, first, second };
enum class SdLayout { whole, partition, nofs };
enum class FdKind { kesio, stm8, rtc, abf, uart, sdfile };

struct Pin {
  Wiring wiring = Wiring::none;
  int loop_from = -1;     // the output looped back to this input
  uint32_t level = 0;     // constant level; for outputs the driven level
  uint32_t seq[MAX_SEQ];  // level per GET, last one repeats
  int seq_len = 0;
  int gets = 0;  // GET requests seen on this pin
  bool output = false;
};

// "<request> <selector> <call numbers...>": the listed calls of that request
// (counted per rule) fail with ret (and errno EIO when ret is negative).
struct FailRule {
  char req[16];
  int selector = -1;        // pin or register index, -1 = any
  uint32_t calls_mask = 0;  // bit n-1 set: the n-th matching call fails (n <= 32)
  int seen = 0;
  int ret = -1;
};

struct Scenario {
  bool kesio_present = true;
  Pin pins[MAX_PINS];
  FailRule kesio_fail[MAX_RULES];
  int kesio_fail_n = 0;
  int rs485_tx_pin = 54;

  bool stm8_present = true;
  int32_t regs[MCU_REGS];
  FailRule stm8_fail[MAX_RULES];
  int stm8_fail_n = 0;

  bool abf_present = true;
  AbfMode abf = AbfMode::press;
  int abf_press_ms = 1000;

  bool rtc_present = true;
  RtcMode rtc = RtcMode::running;
  int rtc_start_sec = 10;
  int rtc_rate = 1;
  // The date and time the clock reads, up to the minute (its seconds are
  // rtc_start_sec).
  int rtc_year = 2026, rtc_mon = 12, rtc_mday = 20, rtc_hour = 10, rtc_min = 0;
  uint32_t rtc_fail_mask = 0;  // bit n-1: the n-th read fails

  bool uart_present = true;
  Answer answers[MAX_ANSWERS];
  int answers_n = 0;                   // 0: always valid
  uint32_t uart_write_short_mask = 0;  // bit n-1: the n-th write takes half its bytes
  int uart_writes = 0;
  // A real fixture answers at the line rate, one byte per 10 bit times; the
  // instant fixture hands over the whole answer at once.
  bool uart_paced = true;
  int uart_split_at = 0;  // after this many answer bytes ...
  int uart_split_ms = 0;  // ... the fixture pauses this long (0: no pause)

  SdSlot sd = SdSlot::first;
  SdLayout sd_layout = SdLayout::whole;
  int sd_size_mb = 32;
  int sd_stale_mb = 0;
  int sd_corrupt_reads = 0;

  // The wall clock steps back this many seconds (as an NTP step or a
  // neighbour setting the time would) wallclock_back_after_ms after the ABF
  // key device is opened; 0: it never steps.
  int wallclock_back_s = 0;
  int wallclock_back_after_ms = 0;
  // The wall clock reads this second (UTC, seconds since 1970) when the
  // library starts, and runs from there; unset: the machine's own.
  bool wallclock_from_set = false;
  long long wallclock_from_s = 0;

  bool alloc_fail_1m = false;
  uint32_t shell_fail_mask = 0;  // bit n-1: the n-th system() cannot start

  char log_path[256] = "";
};

struct SimFd {
  int fd = -1;
  FdKind kind = FdKind::kesio;
  int master = -1;  // uart: far end of the pty, the RS485 fixture's side
  long long opened_ms = 0;
  bool abf_signalled = false;
};

constexpr int MAX_FDS = 64;

struct State {
  Scenario sc;
  SimFd fds[MAX_FDS];
  int rtc_reads = 0;
  int shell_calls = 0;
  int tx_drops = 0;  // transmit-enable 1 -> 0 transitions: one per RS485 cycle
  int corrupt_left = 0;
  long long abf_opened_ms = -1;  // first open of the ABF key device
};

// The one state of this process, loaded from the scenario on first use.
// Callers hold the lock (lock()/unlock()) while they use it.
State& state();
void lock();
void unlock();
// True once the scenario has been read (lets the allocator hook stay cheap).
bool ready();
// The one allocation the board can refuse: the SD test's 1 MiB buffer.
bool alloc_fail_1m();

// One line to the log file (printf-style), O_APPEND per line so that the
// program and its children share the file safely.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The board's monotonic clock in milliseconds: the machine's plus what the
// board clock has skipped (board_clock.cpp).
long long now_ms();
// Seconds to add to the wall clock now (0 or minus the scenario's step).
long long wallclock_offset_s();

// ---------------------------------------------------------------------------
// The board's clock (board_clock.cpp): shared through the file named by
// SIM_BOARD_CLOCK by every process of one simulated camera; without it, the
// machine's own clock.
constexpr int64_t NO_DEADLINE = INT64_MAX;
void board_clock_init(const char* path);
bool board_clock_on();
int64_t board_ns();         // monotonic, ns
int64_t board_offset_ns();  // how far the board is ahead of the machine
// Waits until one of fds is ready (n may be 0) or board time reaches
// deadline; returns what poll would: > 0 ready, 0 deadline, -1 error.
int board_wait(struct pollfd* fds, unsigned long n, int64_t deadline);
// A timed wait on a condition variable whose clock is clk, until abs on
// the board's clock of that kind.
int board_cond_wait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clk, const struct timespec* abs,
                    int (*clockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*));
// Around a wait for a child process (system, waitpid), or for another thread
// of this process (a condition variable): the _end call ends either.
void board_wait_child_begin();
void board_wait_thread_begin();
void board_wait_child_end();
// True when pid shares this clock: what it sends can be waited for.
bool board_clock_knows(int32_t pid);
void board_clock_after_fork();
// This thread did something another one may wait for.
void board_clock_touched();
void board_clock_exit();
int board_clock_reserve();
void board_clock_claim(int slot);
void board_clock_unreserve(int slot);

// Real libc entry points, looked up past this library.
struct Real {
  int (*open)(const char*, int, ...);
  int (*close)(int);
  int (*ioctl)(int, unsigned long, ...);
  ssize_t (*read)(int, void*, size_t);
  ssize_t (*write)(int, const void*, size_t);
  int (*mount)(const char*, const char*, const char*, unsigned long, const void*);
  int (*umount)(const char*);
  int (*umount2)(const char*, int);
  int (*system)(const char*);
  int (*access)(const char*, int);
  int (*openat)(int, const char*, int, ...);
  int (*poll)(struct pollfd*, unsigned long, int);
  int (*select)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
  int (*faccessat)(int, const char*, int, int);
  int (*stat)(const char*, struct stat*);
  int (*lstat)(const char*, struct stat*);
  int (*stat64)(const char*, struct stat64*);
  int (*lstat64)(const char*, struct stat64*);
  ssize_t (*recv)(int, void*, size_t, int);
  int (*accept)(int, struct sockaddr*, socklen_t*);
  int (*accept4)(int, struct sockaddr*, socklen_t*, int);
  pid_t (*waitpid)(pid_t, int*, int);
  pid_t (*wait3)(int*, int, struct rusage*);
  pid_t (*wait4)(pid_t, int*, int, struct rusage*);
  int (*waitid)(idtype_t, id_t, siginfo_t*, int);
  pid_t (*fork)(void);
  int (*pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  int (*nanosleep)(const struct timespec*, struct timespec*);
  int (*clock_nanosleep)(clockid_t, int, const struct timespec*, struct timespec*);
  ssize_t (*send)(int, const void*, size_t, int);
  ssize_t (*sendto)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
  ssize_t (*sendmsg)(int, const struct msghdr*, int);
  ssize_t (*writev)(int, const struct iovec*, int);
  int (*connect)(int, const struct sockaddr*, socklen_t);
  int (*shutdown)(int, int);
  int (*kill)(pid_t, int);
  int (*pthread_cond_init)(pthread_cond_t*, const pthread_condattr_t*);
  int (*pthread_cond_wait)(pthread_cond_t*, pthread_mutex_t*);
  int (*pthread_cond_timedwait)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
  int (*pthread_cond_clockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
};
const Real& real();

// Device models (board_models.cpp). All run with the lock held.
SimFd* find_fd(int fd);
SimFd* add_fd(int fd, FdKind kind);
int kesio_ioctl(unsigned long req, void* arg);
int stm8_ioctl(unsigned long req, void* arg);
int rtc_ioctl(SimFd* f, unsigned long req, void* arg);
void abf_update(SimFd* f);
// Card names: 1 when the name exists on this board, 0 when it does not,
// -1 when it is not a card name at all.
int sd_name_exists(const char* path);
// vfat mount of a card name: the model's answer, or -2 when not a card name.
int sd_mount(const char* source, const char* target, unsigned long flags);
const char* request_name(unsigned long req);

}  // namespace simboard

// Scenario file, process state and the driver log of the simulated board.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "sim_board.h"

namespace simboard {
namespace {

pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
State g_state;
Real g_real;
volatile bool g_ready = false;

// Raw system calls: the log and the scenario reader must not come back into
// this library's own open/close/read hooks.
int sys_open(const char* path, int flags, int mode) {
  return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}
void sys_close(int fd) { syscall(SYS_close, fd); }

// A scenario the board cannot play must not go unnoticed: say it in the log
// (tests look for it) and on standard error.
void scenario_error(const char* what, int lineno, const char* text) {
  logf("scenario error: %s %d: %s", what, lineno, text);
  char msg[700];
  int n = snprintf(msg, sizeof msg, "simboard: scenario error: %s %d: %s\n", what, lineno, text);
  if (n > 0) {
    ssize_t w = syscall(SYS_write, 2, msg, (size_t)(n < (int)sizeof msg ? n : (int)sizeof msg - 1));
    (void)w;
  }
}

void default_board(Scenario& sc) {
  // The passing board: both alarm channels looped back, key released.
  sc.pins[69].wiring = Wiring::loop;
  sc.pins[69].loop_from = 70;
  sc.pins[71].wiring = Wiring::loop;
  sc.pins[71].loop_from = 72;
  for (int i = 0; i < MCU_REGS; ++i) sc.regs[i] = 0;
  sc.regs[0] = 0x58;  // ID
  sc.regs[1] = 0x12;  // version
  sc.regs[4] = 400 & 0xff;  // board ADC: about 49 degrees
  sc.regs[5] = 400 >> 8;
  sc.regs[8] = 0x08;  // CONTROL: automatic mode, everything off
}

bool parse_long(const char* s, long* out) {
  if (!s) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 0);
  if (errno != 0 || end == s || *end != '\0') return false;
  *out = v;
  return true;
}

bool parse_calls(char** tok, int ntok, int from, uint32_t* mask) {
  if (from >= ntok) return false;
  for (int i = from; i < ntok; ++i) {
    long n;
    if (!parse_long(tok[i], &n) || n < 1 || n > 32) return false;
    *mask |= 1u << (n - 1);
  }
  return true;
}

bool parse_presence(const char* word, bool* present) {
  if (strcmp(word, "absent") == 0) { *present = false; return true; }
  if (strcmp(word, "present") == 0) { *present = true; return true; }
  return false;
}

bool parse_answer(const char* w, Answer* a) {
  if (strcmp(w, "valid") == 0) *a = Answer::valid;
  else if (strcmp(w, "bad_check") == 0) *a = Answer::bad_check;
  else if (strcmp(w, "short") == 0) *a = Answer::short_answer;
  else if (strcmp(w, "wrong_start") == 0) *a = Answer::wrong_start;
  else if (strcmp(w, "silent") == 0) *a = Answer::silent;
  else return false;
  return true;
}

// One line of the scenario; false when it is not understood.
bool apply_line(Scenario& sc, char** tok, int n) {
  const char* key = tok[0];
  long v = 0, w = 0;
  if (strcmp(key, "log") == 0 && n == 2) {
    snprintf(sc.log_path, sizeof sc.log_path, "%s", tok[1]);
    return true;
  }
  if (strcmp(key, "kesio") == 0 && n == 2) return parse_presence(tok[1], &sc.kesio_present);
  if (strcmp(key, "stm8") == 0 && n == 2) return parse_presence(tok[1], &sc.stm8_present);
  if (strcmp(key, "uart2") == 0 && n == 2) return parse_presence(tok[1], &sc.uart_present);
  if (strcmp(key, "pin") == 0 && n >= 4 && parse_long(tok[1], &v) && v >= 0 && v < MAX_PINS) {
    Pin& p = sc.pins[v];
    p.seq_len = 0;
    if (strcmp(tok[2], "loop") == 0 && n == 4 && parse_long(tok[3], &w) && w >= 0 && w < MAX_PINS) {
      p.wiring = Wiring::loop;
      p.loop_from = (int)w;
      return true;
    }
    if ((strcmp(tok[2], "stuck") == 0 || strcmp(tok[2], "level") == 0) && n == 4 &&
        parse_long(tok[3], &w) && w >= 0) {
      p.wiring = Wiring::level;
      p.level = (uint32_t)w;
      return true;
    }
    if (strcmp(tok[2], "seq") == 0 && n - 3 <= MAX_SEQ) {
      for (int i = 3; i < n; ++i) {
        if (!parse_long(tok[i], &w) || w < 0) return false;
        p.seq[p.seq_len++] = (uint32_t)w;
      }
      p.wiring = Wiring::seq;
      return true;
    }
    return false;
  }
  if (strcmp(key, "rs485_tx_pin") == 0 && n == 2 && parse_long(tok[1], &v) && v >= 0 && v < MAX_PINS) {
    sc.rs485_tx_pin = (int)v;
    return true;
  }
  if ((strcmp(key, "kesio_fail") == 0 || strcmp(key, "stm8_fail") == 0) && n >= 4) {
    bool kesio = key[0] == 'k';
    FailRule* rules = kesio ? sc.kesio_fail : sc.stm8_fail;
    int* count = kesio ? &sc.kesio_fail_n : &sc.stm8_fail_n;
    if (*count >= MAX_RULES) return false;
    FailRule r;
    snprintf(r.req, sizeof r.req, "%s", tok[1]);
    if (kesio && strcmp(r.req, "DIR_IN") && strcmp(r.req, "DIR_OUT") && strcmp(r.req, "GET") &&
        strcmp(r.req, "SET"))
      return false;
    if (!kesio && strcmp(r.req, "READ") && strcmp(r.req, "WRITE")) return false;
    if (strcmp(tok[2], "*") == 0) r.selector = -1;
    else if (parse_long(tok[2], &v) && v >= 0) r.selector = (int)v;
    else return false;
    int last = n;
    if (!kesio) {
      // stm8_fail READ <index|*> <n>... ret <value>
      if (n < 6 || strcmp(tok[n - 2], "ret") != 0 || !parse_long(tok[n - 1], &w) || w == 0)
        return false;
      r.ret = (int)w;
      last = n - 2;
    }
    if (!parse_calls(tok, last, 3, &r.calls_mask)) return false;
    rules[(*count)++] = r;
    return true;
  }
  if (strcmp(key, "stm8_reg") == 0 && n == 3 && parse_long(tok[1], &v) && v >= 0 && v < MCU_REGS &&
      parse_long(tok[2], &w)) {
    sc.regs[v] = (int32_t)w;
    return true;
  }
  if (strcmp(key, "stm8_adc") == 0 && n == 2 && parse_long(tok[1], &v) && v >= 0 && v <= 0xffff) {
    sc.regs[4] = (int32_t)(v & 0xff);
    sc.regs[5] = (int32_t)(v >> 8);
    return true;
  }
  if (strcmp(key, "abf") == 0 && n >= 2) {
    if (n == 2 && parse_presence(tok[1], &sc.abf_present)) return true;
    if (n == 2 && strcmp(tok[1], "idle") == 0) { sc.abf = AbfMode::idle; return true; }
    if (n == 2 && strcmp(tok[1], "pending") == 0) { sc.abf = AbfMode::pending; return true; }
    if (n == 3 && strcmp(tok[1], "press") == 0 && parse_long(tok[2], &v) && v >= 0) {
      sc.abf = AbfMode::press;
      sc.abf_press_ms = (int)v;
      return true;
    }
    return false;
  }
  if (strcmp(key, "rtc") == 0 && n >= 2) {
    if (n == 2 && parse_presence(tok[1], &sc.rtc_present)) return true;
    if (n == 3 && (strcmp(tok[1], "running") == 0 || strcmp(tok[1], "stopped") == 0) &&
        parse_long(tok[2], &v) && v >= 0 && v < 60) {
      sc.rtc = tok[1][0] == 'r' ? RtcMode::running : RtcMode::stopped;
      sc.rtc_start_sec = (int)v;
      return true;
    }
    return false;
  }
  if (strcmp(key, "rtc_rate") == 0 && n == 2 && parse_long(tok[1], &v) && v >= 1 && v <= 60) {
    sc.rtc_rate = (int)v;
    return true;
  }
  if (strcmp(key, "rtc_fail") == 0) return parse_calls(tok, n, 1, &sc.rtc_fail_mask);
  if (strcmp(key, "uart2_answer") == 0 && n >= 2 && n - 1 <= MAX_ANSWERS) {
    sc.answers_n = 0;
    for (int i = 1; i < n; ++i)
      if (!parse_answer(tok[i], &sc.answers[sc.answers_n++])) return false;
    return true;
  }
  if (strcmp(key, "uart2_short_write") == 0) return parse_calls(tok, n, 1, &sc.uart_write_short_mask);
  if (strcmp(key, "uart2_pace") == 0 && n == 2) {
    if (strcmp(tok[1], "line") == 0) sc.uart_paced = true;
    else if (strcmp(tok[1], "instant") == 0) sc.uart_paced = false;
    else return false;
    return true;
  }
  if (strcmp(key, "uart2_split") == 0 && n == 3 && parse_long(tok[1], &v) && v >= 1 && v < 16 &&
      parse_long(tok[2], &w) && w >= 0 && w <= 60000) {
    sc.uart_split_at = (int)v;
    sc.uart_split_ms = (int)w;
    return true;
  }
  if (strcmp(key, "sd") == 0 && n == 2) {
    if (strcmp(tok[1], "absent") == 0) sc.sd = SdSlot::absent;
    else if (strcmp(tok[1], "first") == 0) sc.sd = SdSlot::first;
    else if (strcmp(tok[1], "second") == 0) sc.sd = SdSlot::second;
    else return false;
    return true;
  }
  if (strcmp(key, "sd_layout") == 0 && n == 2) {
    if (strcmp(tok[1], "whole") == 0) sc.sd_layout = SdLayout::whole;
    else if (strcmp(tok[1], "partition") == 0) sc.sd_layout = SdLayout::partition;
    else if (strcmp(tok[1], "nofs") == 0) sc.sd_layout = SdLayout::nofs;
    else return false;
    return true;
  }
  if (strcmp(key, "sd_size_mb") == 0 && n == 2 && parse_long(tok[1], &v) && v >= 1 && v <= 1024) {
    sc.sd_size_mb = (int)v;
    return true;
  }
  if (strcmp(key, "sd_stale_mb") == 0 && n == 2 && parse_long(tok[1], &v) && v >= 0 && v <= 1024) {
    sc.sd_stale_mb = (int)v;
    return true;
  }
  if (strcmp(key, "sd_corrupt_reads") == 0 && n == 2 && parse_long(tok[1], &v) && v >= 0) {
    sc.sd_corrupt_reads = (int)v;
    return true;
  }
  if (strcmp(key, "wallclock_back") == 0 && n == 4 && parse_long(tok[1], &v) && v >= 1 &&
      v <= 1000000000L && strcmp(tok[2], "after") == 0 && parse_long(tok[3], &w) && w >= 0) {
    sc.wallclock_back_s = (int)v;
    sc.wallclock_back_after_ms = (int)w;
    return true;
  }
  if (strcmp(key, "alloc_fail_1m") == 0 && n == 1) {
    sc.alloc_fail_1m = true;
    return true;
  }
  if (strcmp(key, "shell_fail") == 0) return parse_calls(tok, n, 1, &sc.shell_fail_mask);
  return false;
}

void load_scenario(Scenario& sc, const char* path) {
  int fd = sys_open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    scenario_error("cannot open the file, errno", errno, path);
    return;
  }
  static char text[64 * 1024];
  ssize_t len = 0;
  for (;;) {
    ssize_t r = syscall(SYS_read, fd, text + len, sizeof text - 1 - len);
    if (r <= 0) break;
    len += r;
    if (len >= (ssize_t)sizeof text - 1) break;
  }
  sys_close(fd);
  text[len] = '\0';
  if (len >= (ssize_t)sizeof text - 1) scenario_error("file longer than bytes:", (int)len, path);

  // The log line may name the log file, so read it first.
  for (int pass = 0; pass < 2; ++pass) {
    char* save_line = nullptr;
    static char copy[64 * 1024];
    memcpy(copy, text, len + 1);
    int lineno = 0;
    for (char* line = strtok_r(copy, "\n", &save_line); line;
         line = strtok_r(nullptr, "\n", &save_line)) {
      ++lineno;
      char* hash = strchr(line, '#');
      if (hash) *hash = '\0';
      char original[512];
      snprintf(original, sizeof original, "%s", line);
      char* tok[40];
      int n = 0;
      char* save_tok = nullptr;
      bool too_long = false;
      for (char* t = strtok_r(line, " \t\r", &save_tok); t; t = strtok_r(nullptr, " \t\r", &save_tok)) {
        if (n == 40) {
          too_long = true;
          break;
        }
        tok[n++] = t;
      }
      if (n == 0) continue;
      bool is_log = strcmp(tok[0], "log") == 0;
      if ((pass == 0) != is_log) continue;
      if (too_long) scenario_error("more than 40 words in line", lineno, original);
      else if (!apply_line(sc, tok, n)) scenario_error("line not understood:", lineno, original);
    }
  }
}

// The entries that take or give a time_t, struct timespec, struct timeval,
// struct stat or off_t, under their names for 64-bit time on a 32-bit build.
const char* const kTime64Names[][2] = {
    {"open", "open64"},
    {"openat", "openat64"},
    {"ioctl", "__ioctl_time64"},
    {"select", "__select64"},
    {"ppoll", "__ppoll64"},
    {"stat", "__stat64_time64"},
    {"lstat", "__lstat64_time64"},
    {"stat64", "__stat64_time64"},
    {"lstat64", "__lstat64_time64"},
    {"clock_gettime", "__clock_gettime64"},
    {"nanosleep", "__nanosleep64"},
    {"clock_nanosleep", "__clock_nanosleep_time64"},
    {"wait3", "__wait3_time64"},
    {"wait4", "__wait4_time64"},
    {"sendmsg", "__sendmsg64"},
    {"pthread_cond_timedwait", "__pthread_cond_timedwait64"},
    {"pthread_cond_clockwait", "__pthread_cond_clockwait64"},
};

void init_once() {
  g_real.open = (int (*)(const char*, int, ...))libc_next("open");
  g_real.close = (int (*)(int))libc_next("close");
  g_real.ioctl = (int (*)(int, unsigned long, ...))libc_next("ioctl");
  g_real.read = (ssize_t(*)(int, void*, size_t))libc_next("read");
  g_real.write = (ssize_t(*)(int, const void*, size_t))libc_next("write");
  g_real.mount = (int (*)(const char*, const char*, const char*, unsigned long, const void*))libc_next("mount");
  g_real.umount = (int (*)(const char*))libc_next("umount");
  g_real.umount2 = (int (*)(const char*, int))libc_next("umount2");
  g_real.system = (int (*)(const char*))libc_next("system");
  g_real.access = (int (*)(const char*, int))libc_next("access");
  g_real.openat = (int (*)(int, const char*, int, ...))libc_next("openat");
  g_real.poll = (int (*)(struct pollfd*, unsigned long, int))libc_next("poll");
  g_real.select = (int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*))libc_next("select");
  g_real.faccessat = (int (*)(int, const char*, int, int))libc_next("faccessat");
  g_real.stat = (int (*)(const char*, struct stat*))libc_next("stat");
  g_real.lstat = (int (*)(const char*, struct stat*))libc_next("lstat");
  g_real.stat64 = (int (*)(const char*, struct stat64*))libc_next("stat64");
  g_real.lstat64 = (int (*)(const char*, struct stat64*))libc_next("lstat64");
  g_real.recv = (ssize_t(*)(int, void*, size_t, int))libc_next("recv");
  g_real.accept = (int (*)(int, struct sockaddr*, socklen_t*))libc_next("accept");
  g_real.accept4 = (int (*)(int, struct sockaddr*, socklen_t*, int))libc_next("accept4");
  g_real.waitpid = (pid_t(*)(pid_t, int*, int))libc_next("waitpid");
  g_real.wait3 = (pid_t(*)(int*, int, struct rusage*))libc_next("wait3");
  g_real.wait4 = (pid_t(*)(pid_t, int*, int, struct rusage*))libc_next("wait4");
  g_real.waitid = (int (*)(idtype_t, id_t, siginfo_t*, int))libc_next("waitid");
  g_real.fork = (pid_t(*)(void))libc_next("fork");
  g_real.pthread_create = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))libc_next("pthread_create");
  g_real.nanosleep = (int (*)(const struct timespec*, struct timespec*))libc_next("nanosleep");
  g_real.send = (ssize_t(*)(int, const void*, size_t, int))libc_next("send");
  g_real.sendto = (ssize_t(*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))libc_next("sendto");
  g_real.sendmsg = (ssize_t(*)(int, const struct msghdr*, int))libc_next("sendmsg");
  g_real.writev = (ssize_t(*)(int, const struct iovec*, int))libc_next("writev");
  g_real.connect = (int (*)(int, const struct sockaddr*, socklen_t))libc_next("connect");
  g_real.shutdown = (int (*)(int, int))libc_next("shutdown");
  g_real.kill = (int (*)(pid_t, int))libc_next("kill");
  g_real.pthread_cond_init =
      (int (*)(pthread_cond_t*, const pthread_condattr_t*))libc_next("pthread_cond_init");
  g_real.pthread_cond_wait = (int (*)(pthread_cond_t*, pthread_mutex_t*))libc_next("pthread_cond_wait");
  g_real.pthread_cond_timedwait = (int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*))libc_next("pthread_cond_timedwait");
  g_real.pthread_cond_clockwait =
      (int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*))libc_next("pthread_cond_clockwait");
  g_real.clock_nanosleep = (int (*)(clockid_t, int, const struct timespec*, struct timespec*))libc_next("clock_nanosleep");

  default_board(g_state.sc);
  // Only this stand-in reads the environment: the program under test is the
  // production one and knows nothing of it.
  const char* log = getenv("SIM_BOARD_LOG");
  if (log) snprintf(g_state.sc.log_path, sizeof g_state.sc.log_path, "%s", log);
  const char* path = getenv("SIM_BOARD_SCENARIO");
  if (path && *path) load_scenario(g_state.sc, path);
  g_state.corrupt_left = g_state.sc.sd_corrupt_reads;
  board_clock_init(getenv("SIM_BOARD_CLOCK"));
  g_ready = true;
}

}  // namespace

void* libc_next(const char* name) {
#if __TIMESIZE == 32 && defined(__USE_TIME_BITS64)
  for (const auto& n : kTime64Names)
    if (strcmp(n[0], name) == 0) return dlsym(RTLD_NEXT, n[1]);
#endif
  return dlsym(RTLD_NEXT, name);
}

int sys_clock_gettime(clockid_t clk, struct timespec* ts) {
#if __TIMESIZE == 32 && defined(__USE_TIME_BITS64)
  // struct __kernel_timespec: two 64-bit words; tv_nsec is the low half of
  // the second on this little-endian target, the padding its zero high half.
  return (int)syscall(SYS_clock_gettime64, clk, ts);
#else
  return (int)syscall(SYS_clock_gettime, clk, ts);
#endif
}

const Real& real() {
  pthread_once(&g_once, init_once);
  return g_real;
}

State& state() {
  pthread_once(&g_once, init_once);
  return g_state;
}

void lock() {
  pthread_once(&g_once, init_once);
  pthread_mutex_lock(&g_lock);
}
void unlock() { pthread_mutex_unlock(&g_lock); }
bool ready() { return g_ready; }
bool alloc_fail_1m() { return g_ready && g_state.sc.alloc_fail_1m; }

long long now_ms() { return board_ns() / 1000000; }

long long wallclock_offset_s() {
  if (!g_ready || g_state.sc.wallclock_back_s == 0) return 0;
  long long opened = g_state.abf_opened_ms;
  if (opened < 0 || now_ms() - opened < g_state.sc.wallclock_back_after_ms) return 0;
  static int logged = 0;
  if (__atomic_exchange_n(&logged, 1, __ATOMIC_RELAXED) == 0)
    logf("wall clock set back %d s", g_state.sc.wallclock_back_s);
  return -(long long)g_state.sc.wallclock_back_s;
}

void logf(const char* fmt, ...) {
  const char* path = g_state.sc.log_path;
  if (!path[0]) return;
  char line[1024];
  int n = snprintf(line, sizeof line, "[%d] ", (int)getpid());
  va_list ap;
  va_start(ap, fmt);
  int m = vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
  va_end(ap);
  if (m < 0) return;
  n += m;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  int fd = sys_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = syscall(SYS_write, fd, line, (size_t)n);
  (void)w;
  sys_close(fd);
}

}  // namespace simboard

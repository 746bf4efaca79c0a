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

// Reads a scenario text file into the settings of a simulated board, and holds the process-wide
// state, the table of next-in-line libc functions and the log. The first call to real(), state()
// or lock() runs init_once, which fills the function table, sets the default board and then
// applies the environment and the scenario. Each scenario line is split into words and matched by
// its key against tables that say which field to set or which handler to run. Logging and file
// reading use raw system calls and touch the globals directly, so they also work while start-up is
// still running.
pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
State g_state;
Real g_real;
// Set as the last step of init_once. Functions that test it answer with a neutral value before
// then, without starting the initialisation themselves.
volatile bool g_ready = false;
// Seconds the wall clock is moved by the scenario's wallclock_from.
long long g_wall_shift_s = 0;

// Raw system calls: the log and the scenario reader must not come back into
// this library's own open/close/read hooks.
int sys_open(const char* path, int flags, int mode) {
  // Failure follows the syscall() convention: -1 with errno set, which load_scenario passes on in
  // its error message.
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
    // snprintf returns the length the full text would have had, so a cut message is written as the
    // 699 characters that fit, without the terminator.
    ssize_t w = syscall(SYS_write, 2, msg, (size_t)(n < (int)sizeof msg ? n : (int)sizeof msg - 1));
    (void)w;
  }
}

// Runs before the scenario is read, so a scenario only has to name what differs from this board.
void default_board(Scenario& sc) {
  // The passing board: both alarm channels looped back, key released.
  sc.pins[69].wiring = Wiring::loop;
  sc.pins[69].loop_from = 70;
  sc.pins[71].wiring = Wiring::loop;
  sc.pins[71].loop_from = 72;
  for (int i = 0; i < MCU_REGS; ++i) sc.regs[i] = 0;
  sc.regs[0] = 0x58;        // ID
  sc.regs[1] = 0x12;        // version
  // The value is split over two registers, low byte first: 400 is 0x190, so register 4 gets 0x90
  // and register 5 gets 1. line_stm8_adc splits its number the same way.
  sc.regs[4] = 400 & 0xff;  // board ADC: about 49 degrees
  sc.regs[5] = 400 >> 8;
  sc.regs[8] = 0x08;  // CONTROL: automatic mode, everything off
}

// 64 bits whatever the width of long: a 32-bit long (ARM) cannot hold the
// bounds of a 32-bit unsigned value.
bool parse_long(const char* s, long long* out) {
  if (!s) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the scenario write decimal, 0x hexadecimal or octal with a leading 0, so "010" is
  // read as 8.
  long long v = strtoll(s, &end, 0);
  // Refuses a number out of range (errno), a word with no digits (end == s) and trailing
  // characters, as in "12x". *out is left untouched in these cases.
  if (errno != 0 || end == s || *end != '\0') return false;
  *out = v;
  return true;
}

// "YYYY-MM-DD" and "HH:MM" or "HH:MM:SS" (with_seconds) into a struct tm.
bool parse_date_time(const char* date, const char* time_of_day, bool with_seconds, struct tm* tm) {
  if (!date || !time_of_day) return false;
  memset(tm, 0, sizeof *tm);
  char rest = 0;
  int y, mo, d, h, mi, s = 0;
  // The final %c catches anything after the day: "2041-02-03x" converts four items instead of
  // three and is refused.
  if (sscanf(date, "%4d-%2d-%2d%c", &y, &mo, &d, &rest) != 3) return false;
  int got = with_seconds ? sscanf(time_of_day, "%2d:%2d:%2d%c", &h, &mi, &s, &rest)
                         : sscanf(time_of_day, "%2d:%2d%c", &h, &mi, &rest);
  if (got != (with_seconds ? 3 : 2)) return false;
  // The scans accept a sign and any digits, so each field is bounded here before it goes into the
  // struct.
  if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
      mi < 0 || s < 0)
    return false;
  tm->tm_year = y - 1900;
  tm->tm_mon = mo - 1;
  tm->tm_mday = d;
  tm->tm_hour = h;
  tm->tm_min = mi;
  tm->tm_sec = s;
  // A day the month does not have (2041-02-29) would roll over: refused.
  struct tm check = *tm;
  // timegm normalises its argument, so it works on a copy: 2041-02-29 becomes March 1, and the day
  // and month no longer match what was written. It reads the fields as UTC, so the local time zone
  // plays no part.
  time_t t = timegm(&check);
  return check.tm_mday == d && check.tm_mon == mo - 1 && t != (time_t)-1;
}

// Turns call numbers, counted from 1, into a bit mask with call n at bit n - 1: the words "1 3"
// give binary 101, which is 5. Bits are added to what the mask already holds, so a repeated key
// extends the list. A line with no call numbers is refused.
bool parse_calls(char** tok, int ntok, int from, uint32_t* mask) {
  if (from >= ntok) return false;
  for (int i = from; i < ntok; ++i) {
    long long n;
    // The mask has 32 bits, so call 32 is the highest that can be named. The check also keeps the
    // shift below within 0 to 31.
    if (!parse_long(tok[i], &n) || n < 1 || n > 32) return false;
    *mask |= 1u << (n - 1);
  }
  return true;
}

// A word of a closed set and what it stands for.
template <typename T>
struct Word {
  const char* word;
  T value;
};

// Leaves *out unchanged when the word is not in the table, so a caller can try one table after
// another.
template <typename T, size_t N>
bool pick(const char* w, const Word<T> (&words)[N], T* out) {
  for (const Word<T>& c : words) {
    if (strcmp(w, c.word) == 0) {
      *out = c.value;
      return true;
    }
  }
  return false;
}

const Word<bool> kPresence[] = {{"absent", false}, {"present", true}};
const Word<Answer> kAnswers[] = {{"valid", Answer::valid},
                                 {"bad_check", Answer::bad_check},
                                 {"short", Answer::short_answer},
                                 {"wrong_start", Answer::wrong_start},
                                 {"silent", Answer::silent}};
const Word<AbfMode> kAbfModes[] = {{"idle", AbfMode::idle}, {"pending", AbfMode::pending}};
const Word<RtcMode> kRtcModes[] = {{"running", RtcMode::running}, {"stopped", RtcMode::stopped}};
const Word<bool> kPacing[] = {{"line", true}, {"instant", false}};
const Word<SdSlot> kSdSlots[] = {
    {"absent", SdSlot::absent}, {"first", SdSlot::first}, {"second", SdSlot::second}};
const Word<SdLayout> kSdLayouts[] = {
    {"whole", SdLayout::whole}, {"partition", SdLayout::partition}, {"nofs", SdLayout::nofs}};
const Word<const char*> kKesioRequests[] = {
    {"DIR_IN", "DIR_IN"}, {"DIR_OUT", "DIR_OUT"}, {"GET", "GET"}, {"SET", "SET"}};
const Word<const char*> kStm8Requests[] = {{"READ", "READ"}, {"WRITE", "WRITE"}};

// *out is written as soon as the word parses, even when it is out of bounds, so callers may use it
// only after a true result.
bool number(const char* s, long long lo, long long hi, long long* out) {
  return parse_long(s, out) && *out >= lo && *out <= hi;
}

// Settings that are one number within bounds: "KEY N".
struct NumberLine {
  const char* key;
  long long lo, hi;
  int Scenario::*field;
};
const NumberLine kNumberLines[] = {
    {"rs485_tx_pin", 0, MAX_PINS - 1, &Scenario::rs485_tx_pin},
    {"rtc_rate", 1, 60, &Scenario::rtc_rate},
    {"sd_size_mb", 1, 64L << 20, &Scenario::sd_size_mb},  // to 64 TiB: block counts past 32 bits
    {"sd_stale_mb", 0, 1024, &Scenario::sd_stale_mb},
    {"sd_corrupt_reads", 0, INT32_MAX, &Scenario::sd_corrupt_reads},
};

// Settings that list the calls that fail: "KEY CALL...".
struct CallsLine {
  const char* key;
  uint32_t Scenario::*mask;
};
const CallsLine kCallsLines[] = {
    {"rtc_fail", &Scenario::rtc_fail_mask},
    {"uart2_short_write", &Scenario::uart_write_short_mask},
    {"shell_fail", &Scenario::shell_fail_mask},
};

// Settings that are a device's presence: "KEY absent|present".
struct PresenceLine {
  const char* key;
  bool Scenario::*present;
};
const PresenceLine kPresenceLines[] = {
    {"kesio", &Scenario::kesio_present},
    {"stm8", &Scenario::stm8_present},
    {"uart2", &Scenario::uart_present},
};

bool line_log(Scenario& sc, char** tok, int) {
  // snprintf cuts a path that is too long for the field and always terminates it.
  snprintf(sc.log_path, sizeof sc.log_path, "%s", tok[1]);
  return true;
}

// pin N loop OUT | stuck V | level V | seq V...
bool line_pin(Scenario& sc, char** tok, int n) {
  long long v, w;
  if (!number(tok[1], 0, MAX_PINS - 1, &v)) return false;
  Pin& p = sc.pins[v];
  // The sequence starts afresh for each line about a pin, so a second seq line replaces the first
  // instead of adding to it.
  p.seq_len = 0;
  if (strcmp(tok[2], "loop") == 0 && n == 4 && number(tok[3], 0, MAX_PINS - 1, &w)) {
    p.wiring = Wiring::loop;
    p.loop_from = (int)w;
    return true;
  }
  // Both words set the same fixed level, so nothing later can tell "stuck" from "level".
  if ((strcmp(tok[2], "stuck") == 0 || strcmp(tok[2], "level") == 0) && n == 4 &&
      number(tok[3], 0, UINT32_MAX, &w)) {
    p.wiring = Wiring::level;
    p.level = (uint32_t)w;
    return true;
  }
  // The values start at the fourth word, so n - 3 is their number. The test keeps the loop inside
  // p.seq.
  if (strcmp(tok[2], "seq") == 0 && n - 3 <= MAX_SEQ) {
    for (int i = 3; i < n; ++i) {
      if (!number(tok[i], 0, UINT32_MAX, &w)) return false;
      p.seq[p.seq_len++] = (uint32_t)w;
    }
    p.wiring = Wiring::seq;
    return true;
  }
  return false;
}

// kesio_fail REQ PIN|* CALL...   stm8_fail REQ INDEX|* CALL... ret R
bool line_fail(Scenario& sc, char** tok, int n) {
  bool kesio = strcmp(tok[0], "kesio_fail") == 0;
  FailRule* rules = kesio ? sc.kesio_fail : sc.stm8_fail;
  int* count = kesio ? &sc.kesio_fail_n : &sc.stm8_fail_n;
  // Each of the two lists has its own limit of MAX_RULES. A rule beyond it makes the line an error
  // instead of writing past the array.
  if (*count >= MAX_RULES) return false;
  FailRule r;
  const char* req = nullptr;
  if (!(kesio ? pick(tok[1], kKesioRequests, &req) : pick(tok[1], kStm8Requests, &req))) return false;
  snprintf(r.req, sizeof r.req, "%s", req);
  long long v, w;
  // An explicit selector cannot be negative, so -1 is free to mean "any".
  if (strcmp(tok[2], "*") == 0)
    r.selector = -1;
  else if (number(tok[2], 0, INT32_MAX, &v))
    r.selector = (int)v;
  else
    return false;
  int last = n;
  if (!kesio) {
    // Six words leave room for at least one call number before "ret R". A return value of 0 is
    // refused.
    if (n < 6 || strcmp(tok[n - 2], "ret") != 0 || !number(tok[n - 1], INT32_MIN, INT32_MAX, &w) || w == 0)
      return false;
    r.ret = (int)w;
    // The call list ends before "ret R", otherwise parse_calls would try to read "ret" as a
    // number.
    last = n - 2;
  }
  if (!parse_calls(tok, last, 3, &r.calls_mask)) return false;
  // The rule is added only once every word has been accepted, so a refused line leaves the list
  // and its count as they were.
  rules[(*count)++] = r;
  return true;
}

bool line_stm8_reg(Scenario& sc, char** tok, int) {
  long long v, w;
  if (!number(tok[1], 0, MCU_REGS - 1, &v) || !number(tok[2], INT32_MIN, INT32_MAX, &w)) return false;
  sc.regs[v] = (int32_t)w;
  return true;
}

bool line_stm8_adc(Scenario& sc, char** tok, int) {
  long long v;
  if (!number(tok[1], 0, 0xffff, &v)) return false;
  sc.regs[4] = (int32_t)(v & 0xff);
  sc.regs[5] = (int32_t)(v >> 8);
  return true;
}

// abf absent|present|idle|pending | abf press MS
bool line_abf(Scenario& sc, char** tok, int n) {
  long long v;
  // The two word sets do not overlap, so "absent" and "present" change only abf_present, while
  // "idle" and "pending" change only the mode. "press" is in neither, so without its time it is
  // refused.
  if (n == 2) return pick(tok[1], kPresence, &sc.abf_present) || pick(tok[1], kAbfModes, &sc.abf);
  if (strcmp(tok[1], "press") != 0 || !number(tok[2], 0, INT32_MAX, &v)) return false;
  sc.abf = AbfMode::press;
  sc.abf_press_ms = (int)v;
  return true;
}

// rtc absent|present | rtc running|stopped S
bool line_rtc(Scenario& sc, char** tok, int n) {
  long long v;
  if (n == 2) return pick(tok[1], kPresence, &sc.rtc_present);
  if (!pick(tok[1], kRtcModes, &sc.rtc) || !number(tok[2], 0, 59, &v)) return false;
  sc.rtc_start_sec = (int)v;
  return true;
}

bool line_uart2_answer(Scenario& sc, char** tok, int n) {
  // A later uart2_answer line replaces the earlier list. The maximum word count in kLineKinds
  // keeps the index below MAX_ANSWERS.
  sc.answers_n = 0;
  for (int i = 1; i < n; ++i)
    if (!pick(tok[i], kAnswers, &sc.answers[sc.answers_n++])) return false;
  return true;
}

bool line_uart2_pace(Scenario& sc, char** tok, int) { return pick(tok[1], kPacing, &sc.uart_paced); }

bool line_uart2_split(Scenario& sc, char** tok, int) {
  long long v, w;
  if (!number(tok[1], 1, 15, &v) || !number(tok[2], 0, 60000, &w)) return false;
  sc.uart_split_at = (int)v;
  sc.uart_split_ms = (int)w;
  return true;
}

bool line_sd(Scenario& sc, char** tok, int) { return pick(tok[1], kSdSlots, &sc.sd); }
bool line_sd_layout(Scenario& sc, char** tok, int) { return pick(tok[1], kSdLayouts, &sc.sd_layout); }

// wallclock_back S after MS
bool line_wallclock_back(Scenario& sc, char** tok, int) {
  long long v, w;
  // At least one second is required because wallclock_offset_s takes 0 as "no step back". The
  // upper bound fits the int field.
  if (!number(tok[1], 1, 1000000000L, &v) || strcmp(tok[2], "after") != 0 ||
      !number(tok[3], 0, INT32_MAX, &w))
    return false;
  sc.wallclock_back_s = (int)v;
  sc.wallclock_back_after_ms = (int)w;
  return true;
}

// rtc_date YYYY-MM-DD HH:MM
bool line_rtc_date(Scenario& sc, char** tok, int) {
  struct tm tm;
  if (!parse_date_time(tok[1], tok[2], false, &tm)) return false;
  // struct tm counts years from 1900 and months from 0; the scenario fields hold the calendar
  // numbers.
  sc.rtc_year = tm.tm_year + 1900;
  sc.rtc_mon = tm.tm_mon + 1;
  sc.rtc_mday = tm.tm_mday;
  sc.rtc_hour = tm.tm_hour;
  sc.rtc_min = tm.tm_min;
  return true;
}

// wallclock_from YYYY-MM-DD HH:MM:SS
bool line_wallclock_from(Scenario& sc, char** tok, int) {
  struct tm tm;
  if (!parse_date_time(tok[1], tok[2], true, &tm)) return false;
  sc.wallclock_from_s = (long long)timegm(&tm);
  // A flag of its own is needed because 1970-01-01 00:00:00 is an accepted date and gives 0
  // seconds.
  sc.wallclock_from_set = true;
  return true;
}

bool line_alloc_fail_1m(Scenario& sc, char**, int) {
  sc.alloc_fail_1m = true;
  return true;
}

// The other kinds of line: the key, how many words the line has (the key
// included), and what it sets.
struct LineKind {
  const char* key;
  int min_words, max_words;
  bool (*apply)(Scenario&, char** tok, int n);
};
const LineKind kLineKinds[] = {
    {"log", 2, 2, line_log},
    {"pin", 4, 3 + MAX_SEQ, line_pin},
    {"kesio_fail", 4, 40, line_fail},
    {"stm8_fail", 6, 40, line_fail},
    {"stm8_reg", 3, 3, line_stm8_reg},
    {"stm8_adc", 2, 2, line_stm8_adc},
    {"abf", 2, 3, line_abf},
    {"rtc", 2, 3, line_rtc},
    {"uart2_answer", 2, 1 + MAX_ANSWERS, line_uart2_answer},
    {"uart2_pace", 2, 2, line_uart2_pace},
    {"uart2_split", 3, 3, line_uart2_split},
    {"sd", 2, 2, line_sd},
    {"sd_layout", 2, 2, line_sd_layout},
    {"wallclock_back", 4, 4, line_wallclock_back},
    {"rtc_date", 3, 3, line_rtc_date},
    {"wallclock_from", 3, 3, line_wallclock_from},
    {"alloc_fail_1m", 1, 1, line_alloc_fail_1m},
};

// One line of the scenario; false when it is not understood.
bool apply_line(Scenario& sc, char** tok, int n) {
  const char* key = tok[0];
  long long v;
  for (const NumberLine& l : kNumberLines) {
    if (strcmp(key, l.key) != 0) continue;
    if (n != 2 || !number(tok[1], l.lo, l.hi, &v)) return false;
    // The table holds a pointer to the member, so a new plain number setting needs only a row in
    // kNumberLines and no handler.
    sc.*l.field = (int)v;
    return true;
  }
  for (const CallsLine& l : kCallsLines)
    if (strcmp(key, l.key) == 0) return parse_calls(tok, n, 1, &(sc.*l.mask));
  for (const PresenceLine& l : kPresenceLines)
    if (strcmp(key, l.key) == 0) return n == 2 && pick(tok[1], kPresence, &(sc.*l.present));
  // The order of the && matters: the handler must not run until the word count has been accepted.
  for (const LineKind& k : kLineKinds)
    if (strcmp(key, k.key) == 0) return n >= k.min_words && n <= k.max_words && k.apply(sc, tok, n);
  return false;
}

// Errors are reported line by line and reading goes on, so one bad line does not stop the others
// from being applied. The static buffers make this usable by one thread at a time, which holds
// because it runs under pthread_once.
void load_scenario(Scenario& sc, const char* path) {
  int fd = sys_open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    scenario_error("cannot open the file, errno", errno, path);
    return;
  }
  static char text[64 * 1024];
  ssize_t len = 0;
  for (;;) {
    // A read may return less than asked, so the loop goes on until end of file, an error or a full
    // buffer. One byte is kept back for the terminator.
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
    // strtok_r writes terminators into the text it splits, so each pass works on a new copy.
    memcpy(copy, text, len + 1);
    int lineno = 0;
    for (char* line = strtok_r(copy, "\n", &save_line); line; line = strtok_r(nullptr, "\n", &save_line)) {
      ++lineno;
      char* hash = strchr(line, '#');
      if (hash) *hash = '\0';
      char original[512];
      // Kept for the error message, because splitting the line into words cuts it at the first
      // blank.
      snprintf(original, sizeof original, "%s", line);
      char* tok[40];
      int n = 0;
      char* save_tok = nullptr;
      bool too_long = false;
      // Taking \r as a separator lets files with Windows line ends be read too.
      for (char* t = strtok_r(line, " \t\r", &save_tok); t; t = strtok_r(nullptr, " \t\r", &save_tok)) {
        if (n == 40) {
          too_long = true;
          break;
        }
        tok[n++] = t;
      }
      if (n == 0) continue;
      bool is_log = strcmp(tok[0], "log") == 0;
      // Pass 0 handles only the log lines and pass 1 only the rest, so each line is applied, or
      // reported, once.
      if ((pass == 0) != is_log) continue;
      if (too_long)
        scenario_error("more than 40 words in line", lineno, original);
      else if (!apply_line(sc, tok, n))
        scenario_error("line not understood:", lineno, original);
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

// Everything called from here must use g_state and g_real directly. Calling state(), real() or
// lock() would enter the same pthread_once again from inside its own routine and wait for itself.
void init_once() {
  g_real.open = (int (*)(const char*, int, ...))libc_next("open");
  g_real.close = (int (*)(int))libc_next("close");
  g_real.ioctl = (int (*)(int, unsigned long, ...))libc_next("ioctl");
  g_real.read = (ssize_t(*)(int, void*, size_t))libc_next("read");
  g_real.write = (ssize_t(*)(int, const void*, size_t))libc_next("write");
  g_real.mount =
      (int (*)(const char*, const char*, const char*, unsigned long, const void*))libc_next("mount");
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
  g_real.pthread_create =
      (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))libc_next("pthread_create");
  g_real.nanosleep = (int (*)(const struct timespec*, struct timespec*))libc_next("nanosleep");
  g_real.send = (ssize_t(*)(int, const void*, size_t, int))libc_next("send");
  g_real.sendto =
      (ssize_t(*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))libc_next("sendto");
  g_real.sendmsg = (ssize_t(*)(int, const struct msghdr*, int))libc_next("sendmsg");
  g_real.writev = (ssize_t(*)(int, const struct iovec*, int))libc_next("writev");
  g_real.connect = (int (*)(int, const struct sockaddr*, socklen_t))libc_next("connect");
  g_real.shutdown = (int (*)(int, int))libc_next("shutdown");
  g_real.kill = (int (*)(pid_t, int))libc_next("kill");
  g_real.pthread_cond_init =
      (int (*)(pthread_cond_t*, const pthread_condattr_t*))libc_next("pthread_cond_init");
  g_real.pthread_cond_wait = (int (*)(pthread_cond_t*, pthread_mutex_t*))libc_next("pthread_cond_wait");
  g_real.pthread_cond_timedwait =
      (int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*))libc_next("pthread_cond_timedwait");
  g_real.pthread_cond_clockwait = (int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t,
                                           const struct timespec*))libc_next("pthread_cond_clockwait");
  g_real.clock_nanosleep =
      (int (*)(clockid_t, int, const struct timespec*, struct timespec*))libc_next("clock_nanosleep");

  default_board(g_state.sc);
  // Only this stand-in reads the environment: the program under test is the
  // production one and knows nothing of it.
  const char* log = getenv("SIM_BOARD_LOG");
  // Set before the scenario is loaded, so that a failure to open the scenario can already be
  // logged. A log line in the scenario then overrides this path.
  if (log) snprintf(g_state.sc.log_path, sizeof g_state.sc.log_path, "%s", log);
  const char* path = getenv("SIM_BOARD_SCENARIO");
  if (path && *path) load_scenario(g_state.sc, path);
  // This is the running count taken from the configured number, so it has to be copied after the
  // scenario is read.
  g_state.corrupt_left = g_state.sc.sd_corrupt_reads;
  board_clock_init(getenv("SIM_BOARD_CLOCK"));
  if (g_state.sc.wallclock_from_set) {
    struct timespec now;
    // Reads the kernel clock directly, so the shift is the distance from the real time. With a
    // wanted time of 2000 s and a clock at 5000 s, it is -3000.
    sys_clock_gettime(CLOCK_REALTIME, &now);
    g_wall_shift_s = g_state.sc.wallclock_from_s - (long long)now.tv_sec;
  }
  g_ready = true;
}

}  // namespace

// RTLD_NEXT searches the libraries loaded after this one, so a hook gets the function it covers
// and not itself. A name that is not found gives null.
void* libc_next(const char* name) {
#if __TIMESIZE == 32 && defined(__USE_TIME_BITS64)
  // In a 32-bit build with 64-bit time, the plain names lead to entries that expect the narrower
  // structures, so the listed names are swapped for their 64-bit forms. Names not in the table are
  // looked up as they are.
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

// Gives out the shared object without taking the lock.
State& state() {
  pthread_once(&g_once, init_once);
  return g_state;
}

// The mutex is recursive, so a thread that holds it may take it again, but it must call unlock()
// once for each lock(). Initialisation is finished before the mutex is taken.
void lock() {
  pthread_once(&g_once, init_once);
  pthread_mutex_lock(&g_lock);
}
void unlock() { pthread_mutex_unlock(&g_lock); }
bool ready() { return g_ready; }
// Tests g_ready first and never starts the initialisation, so a call made while init_once is
// running gets false.
bool alloc_fail_1m() { return g_ready && g_state.sc.alloc_fail_1m; }

long long now_ms() { return board_ns() / 1000000; }

// Returns the seconds to add to the real time: the fixed shift, less the step back once it is due.
// With a shift of 1000, a step of 3600 after 5000 ms and abf_opened_ms at 20000, the result is
// 1000 at 24999 ms and -2600 from 25000 ms on.
long long wallclock_offset_s() {
  if (!g_ready) return 0;
  long long shift = g_wall_shift_s;
  if (g_state.sc.wallclock_back_s == 0) return shift;
  long long opened = g_state.abf_opened_ms;
  // A negative abf_opened_ms means there is no moment to count from, so the step back does not
  // happen yet.
  if (opened < 0 || now_ms() - opened < g_state.sc.wallclock_back_after_ms) return shift;
  static int logged = 0;
  // The atomic exchange lets only one thread see the old 0, so the message is logged once however
  // often the clock is read.
  if (__atomic_exchange_n(&logged, 1, __ATOMIC_RELAXED) == 0)
    logf("wall clock set back %d s", g_state.sc.wallclock_back_s);
  return shift - (long long)g_state.sc.wallclock_back_s;
}

void logf(const char* fmt, ...) {
  // Reads g_state directly because init_once logs scenario errors before state() can return.
  const char* path = g_state.sc.log_path;
  if (!path[0]) return;
  char line[1024];
  int n = snprintf(line, sizeof line, "[%d] ", (int)getpid());
  va_list ap;
  va_start(ap, fmt);
  // One byte less than the space left is offered, so there is always room for the newline.
  int m = vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
  va_end(ap);
  if (m < 0) return;
  n += m;
  // vsnprintf reports the uncut length. For a long message n is brought back to 1022, where the
  // newline replaces the terminator, and 1023 bytes are written.
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  // The file is opened for each line in append mode and the line goes out in a single write, so
  // processes sharing the log add to its end instead of overwriting each other. The process id at
  // the start tells their lines apart.
  int fd = sys_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t w = syscall(SYS_write, fd, line, (size_t)n);
  (void)w;
  sys_close(fd);
}

}  // namespace simboard

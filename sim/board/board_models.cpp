// Device models of the simulated board: the GPIO driver with its wiring, the
// MCU registers, the real-time clock, the ABF key, the RS485 fixture at the
// far end of the serial port, and the SD card.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "sim_board.h"

namespace simboard {

// ---------------------------------------------------------------------------
// Descriptor table.

SimFd* find_fd(int fd) {
  if (fd < 0) return nullptr;
  for (SimFd& f : state().fds)
    if (f.fd == fd) return &f;
  return nullptr;
}

SimFd* add_fd(int fd, FdKind kind) {
  for (SimFd& f : state().fds) {
    if (f.fd < 0) {
      f = SimFd();
      f.fd = fd;
      f.kind = kind;
      f.opened_ms = now_ms();
      return &f;
    }
  }
  return nullptr;
}

const char* request_name(unsigned long req) {
  switch (req) {
    case KESIO_DIR_IN:
      return "DIR_IN";
    case KESIO_DIR_OUT:
      return "DIR_OUT";
    case KESIO_GET:
      return "GET";
    case KESIO_SET:
      return "SET";
    case STM8_READ:
      return "READ";
    case STM8_WRITE:
      return "WRITE";
    case RTC_READ_TIME:
      return "RTC_RD_TIME";
    default:
      return nullptr;
  }
}

// Counts the call against every matching rule; true when one of them says
// this call fails.
static bool injected_failure(FailRule* rules, int n, const char* req, int selector, int* ret) {
  bool fail = false;
  for (int i = 0; i < n; ++i) {
    FailRule& r = rules[i];
    if (strcmp(r.req, req) != 0 || (r.selector >= 0 && r.selector != selector)) continue;
    ++r.seen;
    if (r.seen <= 32 && (r.calls_mask >> (r.seen - 1)) & 1u) {
      fail = true;
      *ret = r.ret;
    }
  }
  return fail;
}

static void hex(const unsigned char* b, int n, char* out, size_t cap) {
  size_t used = 0;
  out[0] = '\0';
  for (int i = 0; i < n && used + 4 < cap; ++i)
    used += snprintf(out + used, cap - used, i ? " %02x" : "%02x", b[i]);
}

// ---------------------------------------------------------------------------
// RS485 fixture. Half duplex: what the program writes while its transmit
// enable is high reaches the fixture; when the line drops the fixture answers.
// Bytes written while the enable is low never leave the board.

static SimFd* open_uart() {
  for (SimFd& f : state().fds)
    if (f.fd >= 0 && f.kind == FdKind::uart) return &f;
  return nullptr;
}

static int drain_master(SimFd* u, unsigned char* buf, int cap) {
  int n = 0;
  while (n < cap) {
    ssize_t r = syscall(SYS_read, u->master, buf + n, (size_t)(cap - n));
    if (r <= 0) break;
    n += (int)r;
  }
  return n;
}

static int baud(speed_t s) {
  switch (s) {
    case B1200:
      return 1200;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return -(int)s;
  }
}

static void log_port_settings(SimFd* u) {
  struct termios t;
  if (tcgetattr(u->fd, &t) != 0) {
    logf("rs485 port settings unreadable: %s", strerror(errno));
    return;
  }
  int csize = (t.c_cflag & CSIZE) == CS8   ? 8
              : (t.c_cflag & CSIZE) == CS7 ? 7
              : (t.c_cflag & CSIZE) == CS6 ? 6
                                           : 5;
  logf(
      "rs485 port ispeed=%d ospeed=%d csize=%d parenb=%d cstopb=%d inpck=%d icanon=%d echo=%d "
      "echoe=%d isig=%d opost=%d ixon=%d ixoff=%d inlcr=%d igncr=%d icrnl=%d vmin=%d vtime=%d",
      baud(cfgetispeed(&t)), baud(cfgetospeed(&t)), csize, !!(t.c_cflag & PARENB), !!(t.c_cflag & CSTOPB),
      !!(t.c_iflag & INPCK), !!(t.c_lflag & ICANON), !!(t.c_lflag & ECHO), !!(t.c_lflag & ECHOE),
      !!(t.c_lflag & ISIG), !!(t.c_oflag & OPOST), !!(t.c_iflag & IXON), !!(t.c_iflag & IXOFF),
      !!(t.c_iflag & INLCR), !!(t.c_iflag & IGNCR), !!(t.c_iflag & ICRNL), t.c_cc[VMIN], t.c_cc[VTIME]);
}

// The speed the program set on the port, in baud; an unknown code counts as
// the fixture's own 9600.
static int line_rate(SimFd* u) {
  struct termios t;
  if (tcgetattr(u->fd, &t) != 0) return 9600;
  int b = baud(cfgetospeed(&t));
  return b > 0 ? b : 9600;
}

struct PacedAnswer {
  int master;  // a descriptor of the fixture's own, closed when the answer is out
  unsigned char bytes[16];
  int len;
  long long byte_ns;
  int split_at;
  int split_ms;
};

static void sleep_ns(long long ns) {
  struct timespec ts = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// One byte per character time (start bit, 8 data bits, stop bit), as the
// fixture's UART puts them on the wire, with the pause where one is asked.
static void* paced_sender(void* arg) {
  PacedAnswer* a = (PacedAnswer*)arg;
  for (int i = 0; i < a->len; ++i) {
    if (a->split_ms > 0 && i == a->split_at) sleep_ns(a->split_ms * 1000000LL);
    sleep_ns(a->byte_ns);
    if (syscall(SYS_write, a->master, a->bytes + i, (size_t)1) != 1) break;
  }
  syscall(SYS_close, a->master);
  free(a);
  return nullptr;
}

// Starts the answer on its way; false when it cannot be paced.
static bool send_paced(SimFd* u, const unsigned char* ans, int len, int rate, int split_at, int split_ms) {
  PacedAnswer* a = (PacedAnswer*)malloc(sizeof *a);
  if (!a) return false;
  // Its own descriptor: the program may close the port (and the fixture's
  // end with it) while the answer is still on the wire.
  a->master = (int)syscall(SYS_fcntl, u->master, F_DUPFD_CLOEXEC, 0);
  memcpy(a->bytes, ans, (size_t)len);
  a->len = len;
  a->byte_ns = 10LL * 1000000000LL / rate;  // 10 s overflows a 32-bit long
  a->split_at = split_at;
  a->split_ms = split_ms;
  pthread_t tid;
  if (a->master < 0 || pthread_create(&tid, nullptr, paced_sender, a) != 0) {
    if (a->master >= 0) syscall(SYS_close, a->master);
    free(a);
    return false;
  }
  pthread_detach(tid);
  return true;
}

static void fixture_transmit_on() {
  SimFd* u = open_uart();
  if (!u) return;
  unsigned char junk[512];
  int n = drain_master(u, junk, sizeof junk);
  if (n > 0) logf("rs485 lost %d bytes written while transmit was disabled", n);
}

static void fixture_transmit_off() {
  State& st = state();
  int cycle = st.tx_drops++;
  SimFd* u = open_uart();
  if (!u) {
    logf("rs485 transmit disabled, port not open");
    return;
  }
  unsigned char rx[512];
  int n = drain_master(u, rx, sizeof rx);
  char text[1600];
  hex(rx, n, text, sizeof text);
  logf("rs485 received %d bytes: %s", n, text);
  log_port_settings(u);

  Answer a = Answer::valid;
  if (st.sc.answers_n > 0) a = st.sc.answers[cycle < st.sc.answers_n ? cycle : st.sc.answers_n - 1];
  // The fixture answers a complete two-frame request only.
  if (a == Answer::silent || n != 16) {
    logf("rs485 fixture silent");
    return;
  }
  unsigned char ans[16];
  memcpy(ans, rx, 16);  // a loopback fixture: it echoes what it heard
  int len = 16;
  const char* how = "valid";
  switch (a) {
    case Answer::bad_check:
      ans[7] ^= 0x5a;
      how = "bad_check";
      break;
    case Answer::short_answer:
      len = 10;
      how = "short";
      break;
    case Answer::wrong_start:
      ans[0] = 0xb0;
      how = "wrong_start";
      break;
    default:
      break;
  }
  hex(ans, len, text, sizeof text);
  if (st.sc.uart_paced) {
    int rate = line_rate(u);
    if (send_paced(u, ans, len, rate, st.sc.uart_split_at, st.sc.uart_split_ms)) {
      if (st.sc.uart_split_ms > 0)
        logf("rs485 answered %s %d bytes at %d baud, a pause of %d ms after %d: %s", how, len, rate,
             st.sc.uart_split_ms, st.sc.uart_split_at, text);
      else
        logf("rs485 answered %s %d bytes at %d baud: %s", how, len, rate, text);
      return;
    }
    logf("rs485 cannot pace the answer, sending it at once");
  }
  ssize_t w = syscall(SYS_write, u->master, ans, (size_t)len);
  logf("rs485 answered %s %d bytes: %s", how, (int)w, text);
  // The answer must be whole at the port before the program looks, as it
  // would be after 16 byte times on the wire.
  for (int i = 0; i < 200; ++i) {
    int avail = 0;
    if (syscall(SYS_ioctl, u->fd, FIONREAD, &avail) != 0 || avail >= len) break;
    usleep(1000);
  }
}

// ---------------------------------------------------------------------------
// GPIO driver.

static uint32_t pin_level(Scenario& sc, int id) {
  Pin& p = sc.pins[id];
  if (p.output) return p.level;
  switch (p.wiring) {
    case Wiring::loop:
      // The alarm loop inverts: a triggered output pulls its input low.
      return sc.pins[p.loop_from].level ? 0 : 1;
    case Wiring::level:
      return p.level;
    case Wiring::seq: {
      int i = p.gets - 1;
      if (i >= p.seq_len) i = p.seq_len - 1;
      return i >= 0 ? p.seq[i] : 0;
    }
    default:
      return 0;
  }
}

static void drive(Scenario& sc, int id, uint32_t value) {
  Pin& p = sc.pins[id];
  uint32_t before = p.level;
  p.output = true;
  p.level = value;
  if (id != sc.rs485_tx_pin) return;
  if (before && !value)
    fixture_transmit_off();
  else if (!before && value)
    fixture_transmit_on();
}

int kesio_ioctl(unsigned long req, void* arg) {
  Scenario& sc = state().sc;
  const char* name = request_name(req);
  if (!name || req == STM8_READ || req == STM8_WRITE || req == RTC_READ_TIME) {
    logf("kesio unknown request 0x%lx", req);
    errno = ENOTTY;
    return -1;
  }
  GpioRecord* g = (GpioRecord*)arg;
  if (!g) {
    logf("kesio %s null record", name);
    errno = EFAULT;
    return -1;
  }
  if (g->gpio_id >= (uint32_t)MAX_PINS) {
    logf("kesio %s pin=%u out of range", name, g->gpio_id);
    errno = EINVAL;
    return -1;
  }
  int id = (int)g->gpio_id;
  if (req == KESIO_GET) ++sc.pins[id].gets;  // a sample counts even when it fails
  int ret = -1;
  if (injected_failure(sc.kesio_fail, sc.kesio_fail_n, name, id, &ret)) {
    logf("kesio %s pin=%d value=%u ret=-1 (failing)", name, id, g->value);
    errno = EIO;
    return -1;
  }
  switch (req) {
    case KESIO_DIR_IN:
      sc.pins[id].output = false;
      break;
    case KESIO_DIR_OUT:
    case KESIO_SET:
      drive(sc, id, g->value);
      break;
    case KESIO_GET:
      g->value = pin_level(sc, id);
      break;
  }
  logf("kesio %s pin=%d value=%u ret=0", name, id, g->value);
  return 0;
}

// ---------------------------------------------------------------------------
// MCU.

int stm8_ioctl(unsigned long req, void* arg) {
  State& st = state();
  if (req != STM8_READ && req != STM8_WRITE) {
    logf("stm8 unknown request 0x%lx", req);
    errno = ENOTTY;
    return -1;
  }
  const char* name = request_name(req);
  McuRecord* r = (McuRecord*)arg;
  if (!r) {
    logf("stm8 %s null record", name);
    errno = EFAULT;
    return -1;
  }
  if (r->index < 0 || r->index >= MCU_REGS) {
    logf("stm8 %s index=%d out of range", name, r->index);
    errno = EINVAL;
    return -1;
  }
  int ret = 0;
  if (injected_failure(st.sc.stm8_fail, st.sc.stm8_fail_n, name, r->index, &ret)) {
    logf("stm8 %s index=%d value=0x%02x ret=%d (failing)", name, r->index, r->value & 0xff, ret);
    if (ret < 0) errno = EIO;
    return ret;
  }
  if (req == STM8_READ)
    r->value = st.sc.regs[r->index];
  else
    st.sc.regs[r->index] = r->value & 0xff;
  logf("stm8 %s index=%d value=0x%02x ret=0", name, r->index, r->value & 0xff);
  return 0;
}

// ---------------------------------------------------------------------------
// Real-time clock: a fixed date, the seconds running from the scenario's start
// second from the moment the device was opened (or standing still).

struct RtcTime {
  int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};

int rtc_ioctl(SimFd* f, unsigned long req, void* arg) {
  State& st = state();
  if (req != RTC_READ_TIME) {
    logf("rtc unknown request 0x%lx", req);
    errno = ENOTTY;
    return -1;
  }
  int n = ++st.rtc_reads;
  if (n <= 32 && (st.sc.rtc_fail_mask >> (n - 1)) & 1u) {
    logf("rtc RTC_RD_TIME read=%d ret=-1 (failing)", n);
    errno = EIO;
    return -1;
  }
  RtcTime* out = (RtcTime*)arg;
  if (!out) {
    errno = EFAULT;
    return -1;
  }
  struct tm base;
  memset(&base, 0, sizeof base);
  base.tm_year = st.sc.rtc_year - 1900;
  base.tm_mon = st.sc.rtc_mon - 1;
  base.tm_mday = st.sc.rtc_mday;
  base.tm_hour = st.sc.rtc_hour;
  base.tm_min = st.sc.rtc_min;
  base.tm_sec = st.sc.rtc_start_sec;
  time_t t = timegm(&base);
  if (st.sc.rtc == RtcMode::running) t += (time_t)((now_ms() - f->opened_ms) * st.sc.rtc_rate / 1000);
  struct tm now;
  gmtime_r(&t, &now);
  out->tm_sec = now.tm_sec;
  out->tm_min = now.tm_min;
  out->tm_hour = now.tm_hour;
  out->tm_mday = now.tm_mday;
  out->tm_mon = now.tm_mon;
  out->tm_year = now.tm_year;
  out->tm_wday = now.tm_wday;
  out->tm_yday = now.tm_yday;
  out->tm_isdst = 0;
  logf("rtc RTC_RD_TIME read=%d %04d-%02d-%02d %02d:%02d:%02d ret=0", n, now.tm_year + 1900, now.tm_mon + 1,
       now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  return 0;
}

// ---------------------------------------------------------------------------
// ABF key: the descriptor is an eventfd that the model makes readable once the
// press is due, so the kernel's own poll and select report it.

void abf_update(SimFd* f) {
  const Scenario& sc = state().sc;
  if (f->abf_signalled || sc.abf == AbfMode::idle) return;
  if (sc.abf == AbfMode::press && now_ms() - f->opened_ms < sc.abf_press_ms) return;
  uint64_t one = 1;
  ssize_t w = syscall(SYS_write, f->fd, &one, sizeof one);
  (void)w;
  f->abf_signalled = true;
  logf("abf key pressed");
}

// ---------------------------------------------------------------------------
// SD card. This kernel has no vfat, so the card's file system is a tmpfs of the
// card's size mounted where the program asked; statfs, the I/O and the unmount
// are the kernel's own.

static const char* const kCardNames[4] = {"/dev/mmc01", "/dev/mmc011", "/dev/mmc11", "/dev/mmc111"};

// Index into kCardNames, or -1.
static int card_name(const char* path) {
  if (!path) return -1;
  for (int i = 0; i < 4; ++i)
    if (strcmp(path, kCardNames[i]) == 0) return i;
  return -1;
}

int sd_name_exists(const char* path) {
  int i = card_name(path);
  if (i < 0) return -1;
  const Scenario& sc = state().sc;
  bool slot_ok = (sc.sd == SdSlot::first && i < 2) || (sc.sd == SdSlot::second && i >= 2);
  bool partition = i % 2 == 1;
  if (!slot_ok) return 0;
  return !partition || sc.sd_layout == SdLayout::partition;
}

int sd_mount(const char* source, const char* target, unsigned long flags) {
  int i = card_name(source);
  if (i < 0) return -2;
  const Scenario& sc = state().sc;
  if (sd_name_exists(source) != 1) {
    logf("mount %s on %s vfat ret=-1 errno=%d (no such card device)", source, target, ENOENT);
    errno = ENOENT;
    return -1;
  }
  bool partition = i % 2 == 1;
  bool has_fs =
      (!partition && sc.sd_layout == SdLayout::whole) || (partition && sc.sd_layout == SdLayout::partition);
  if (!has_fs) {
    logf("mount %s on %s vfat ret=-1 errno=%d (no file system)", source, target, EINVAL);
    errno = EINVAL;
    return -1;
  }
  char opts[64];
  snprintf(opts, sizeof opts, "size=%dm,mode=0755", sc.sd_size_mb);
  int r = real().mount(source, target, "tmpfs", flags, opts);
  int e = errno;
  logf("mount %s on %s vfat ret=%d%s (card of %d MiB)", source, target, r, r == 0 ? "" : " failed",
       sc.sd_size_mb);
  if (r == 0 && sc.sd_stale_mb > 0) {
    // The test file an earlier run left on the card.
    char path[300];
    snprintf(path, sizeof path, "%s/usbtest.dat", target);
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      static char zeros[1 << 20];
      for (int m = 0; m < sc.sd_stale_mb; ++m) {
        ssize_t w = syscall(SYS_write, fd, zeros, sizeof zeros);
        (void)w;
      }
      syscall(SYS_close, fd);
      logf("card holds a stale usbtest.dat of %d MiB", sc.sd_stale_mb);
    }
  }
  errno = e;
  return r;
}

}  // namespace simboard

// The board tests behind the test codes, and the board's pin table.
//
// Every test runs on the server's main thread and returns its result, which
// the dispatcher reports once under the code of the catalogue row that ran
// it (rigtestd/catalogue/t1_codes.tab). Every device a test opened is held by
// an FdHolder, so it is closed on every path before that report.
#include "board_test.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "../common/rigtestd.h"
#include "../common/sys_helpers.h"
#include "stm8.h"
#include "util.h"

#define KESIO_DEV "/dev/kesio"
#define STM8_DEV "/dev/ipc_stm8"
#define ABF_DEV "/dev/abf_trigger"
#define RTC_DEV "/dev/rtc"
#define RS485_DEV "/dev/uart2"

// ---------------------------------------------------------------------------
// Pin table. This board has one fixed assignment.

gpio_pin_tab g_gpio_sets;

int gpio_pin_cfg(void) {
  g_gpio_sets.alarm_in1 = 69;
  g_gpio_sets.alarm_out1 = 70;
  g_gpio_sets.alarm_in2 = 71;
  g_gpio_sets.alarm_out2 = 72;
  g_gpio_sets.icr_e_m_1 = 88;
  g_gpio_sets.icr_e_m_2 = 89;
  g_gpio_sets.RS485_tx_en = 54;
  g_gpio_sets.manual_restore_defaultcfg = 49;
  g_gpio_sets.camerafront_reset = 23;
  return 0;
}

// ---------------------------------------------------------------------------
// Alarm I/O.

// Opens the GPIO driver; reports the failure the way both alarm tests do.
static int open_kesio_or_report(void) {
  int fd = open(KESIO_DEV, O_RDWR);
  if (fd < 0) perror("Open /dev/kesio");
  return fd;
}

int alarm_test_1i1o(void) {
  FdHolder kesio(open_kesio_or_report());
  if (!kesio.ok()) return 0;
  if (alarm_test(kesio.get(), g_gpio_sets.alarm_in1, g_gpio_sets.alarm_out1, 1) == -1) {
    printf("报警输入和输出1测试失败!\n");
    return 0;
  }
  return 1;
}

int alarm_test_2i2o(void) {
  FdHolder kesio(open_kesio_or_report());
  if (!kesio.ok()) return 0;
  // A broken first channel says enough; the second is not driven then.
  if (alarm_test(kesio.get(), g_gpio_sets.alarm_in1, g_gpio_sets.alarm_out1, 1) == -1) {
    printf("报警输入和输出1测试失败!\n");
    return 0;
  }
  if (alarm_test(kesio.get(), g_gpio_sets.alarm_in2, g_gpio_sets.alarm_out2, 2) == -1) {
    printf("报警输入和输出2测试失败!\n");
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// RS485 loopback.

enum {
  RS485_CYCLES = 5,
  RS485_FRAME_LEN = 8,
  RS485_CMD_LEN = 16,
  RS485_RX_BUF_LEN = 20,
  RS485_TX_DRAIN_S = 2,  // the line must be clear before the direction turns
  RS485_ANSWER_WAIT_S = 1,
};

// Pan left at speed 0x1B, then stop: two Pelco-P frames, check byte last.
static const unsigned char s_rs485_cmd[RS485_CMD_LEN] = {
    0xA0, 0x00, 0x00, 0x04, 0x1B, 0x00, 0xAF, 0x10, 0xA0, 0x00, 0x00, 0x00, 0x0F, 0x00, 0xAF, 0x00,
};

// The port belongs to the main application: it lets go of it before the
// test and gets it back, after the port is closed, whatever happened.
static void rs485_hand_back(void) {
  sleep(1);
  int rc = system("setSerial485Status 1");
  (void)rc;
}

static void rs485_dump(const unsigned char* buf, int n) {
  // n may be a failed read's -1: nothing to show then.
  for (int i = 0; i < n; ++i) printf("%x ", buf[i]);
  printf("\n");
}

// The fixture answers at the line rate, about a millisecond per byte at
// 9600 baud, so one read finds only what has arrived so far: read on until
// the answer is whole or the wait is over. Returns the bytes read, or the
// failed read's -1 when none came.
static int rs485_read_answer(int tty_fd, unsigned char* rx, int want, long long deadline) {
  int got = 0;
  while (got < want) {
    ssize_t r = read(tty_fd, rx + got, (size_t)(want - got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return got > 0 ? got : -1;
    if (r == 0) break;  // readable yet empty: the line has hung up
    got += (int)r;
    if (got < want && wait_until(tty_fd, POLLIN, deadline) != WAIT_READY) break;
  }
  return got;
}

// The five cycles on the borrowed port. 1 when every cycle passed, 0 when
// one did not, -1 when the port or the GPIO driver cannot be opened; both
// are closed again before it returns.
static int rs485_cycles(void) {
  FdHolder tty(open(RS485_DEV, O_RDWR));
  if (!tty.ok()) {
    printf("设备RS485不存在%s\n", RS485_DEV);
    return -1;
  }
  const int tty_fd = tty.get();
  printf("设备RS485打开成功.\n");
  if (tty_speed_set(tty_fd, B9600) != 0) printf("<T1> ERR:rs485_test:tty_speed_set error\n");
  if (tty_parity_set(tty_fd, 8, 1, 'n') != 0) printf("<T1> ERR:rs485_test:tty_parity_set error\n");

  FdHolder kesio(open(KESIO_DEV, O_RDWR));
  if (!kesio.ok()) {
    printf("open %s failure!, info :%s\n", KESIO_DEV, strerror(errno));
    return -1;
  }
  const int kesio_fd = kesio.get();

  printf("RS485测试开始\n");
  unsigned tx_en = g_gpio_sets.RS485_tx_en;
  int send_errors = 0;
  int recv_errors = 0;
  for (int cycle = 0; cycle < RS485_CYCLES; ++cycle) {
    rs485_ctl(kesio_fd, tx_en, 1);
    ssize_t sent = write(tty_fd, s_rs485_cmd, RS485_CMD_LEN);
    if (sent < RS485_CMD_LEN) {
      printf("RS485发送失败\n");
      ++send_errors;
      continue;
    }
    printf("RS485发送成功\n");
    sleep(RS485_TX_DRAIN_S);

    // Whatever reached the port while the line was ours (a late piece of
    // an earlier answer, our own bytes echoed by the transceiver) belongs
    // to no answer of this cycle.
    tcflush(tty_fd, TCIFLUSH);
    rs485_ctl(kesio_fd, tx_en, 0);
    unsigned char rx[RS485_RX_BUF_LEN];
    memset(rx, 0, sizeof rx);
    long long deadline = monotonic_ms() + RS485_ANSWER_WAIT_S * 1000;
    WaitResult ready = wait_until(tty_fd, POLLIN, deadline);
    if (ready == WAIT_TIMED_OUT) {
      printf("select: timeout (wait %ds)\n", (int)RS485_ANSWER_WAIT_S);
      ++recv_errors;
      continue;
    }
    if (ready == WAIT_FAILED) {
      printf("select: %s\n", strerror(errno));
      ++recv_errors;
      continue;
    }

    int got = rs485_read_answer(tty_fd, rx, RS485_CMD_LEN, deadline);
    if (got != RS485_CMD_LEN) {
      printf("RS485接收失败, ret = %d\n", got);
      printf("RS485接收的数据 : ");
      rs485_dump(rx, got);
      ++recv_errors;
      continue;
    }
    // Any two valid frames will do: the fixture may echo or answer its own.
    bool good = cmd_check(rx, RS485_FRAME_LEN) == 0 && cmd_check(rx + RS485_FRAME_LEN, RS485_FRAME_LEN) == 0;
    if (good) {
      printf(" RS485接收数据成功\n");
    } else {
      printf(" PTZ命令 错误\n");
      ++recv_errors;
    }
    printf("RS485接收的数据,ret = %d : ", RS485_CMD_LEN);
    rs485_dump(rx, RS485_CMD_LEN);
  }

  printf("RS485测试完毕\n");
  printf("测试总计:\n");
  printf("发送错误次数 : %d\n", send_errors);
  printf("接收错误次数 : %d\n", recv_errors);
  return send_errors == 0 && recv_errors == 0 ? 1 : 0;
}

int rs485_test(void) {
  int rc = system("setSerial485Status 0");
  (void)rc;
  sleep(1);
  int result = rs485_cycles();
  rs485_hand_back();
  if (result == 1)
    printf("RS485测试全部成功\n");
  else if (result == 0)
    printf("RS485测试失败\n");
  return result == 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// SD card and real-time clock.

// 1 or 0 for a card that was found (dev_name then names it), -1 for none.
static int sd_card_result(char* dev_name) {
  snprintf(dev_name, SD_DEV_NAME_LEN, "%s", "/dev/mmc01");
  if (access(dev_name, F_OK) != 0) {
    printf("没有发现SD[%s]\n", dev_name);
    snprintf(dev_name, SD_DEV_NAME_LEN, "%s", "/dev/mmc11");
    if (access(dev_name, F_OK) != 0) {
      printf("没有发现SD[%s]\n", dev_name);
      return -1;
    }
  }
  printf("SD[%s]测试开始.\n", dev_name);
  if (sd_test_rw(dev_name) != 0) {
    printf("!!!测试失败!!!\n");
    return 0;
  }
  printf("!!!测试成功!!!\n");
  return 1;
}

// The partition the last run tested, "" when it found no card: the line
// that closes the test names it once the result is out.
static char s_sd_tested[SD_DEV_NAME_LEN];

int sd_card_test(void) {
  char dev_name[SD_DEV_NAME_LEN];
  int result = sd_card_result(dev_name);
  snprintf(s_sd_tested, sizeof s_sd_tested, "%s", result >= 0 ? dev_name : "");
  return result == 1 ? 1 : 0;
}

void sd_card_test_finished(void) {
  if (s_sd_tested[0]) printf("SD[%s]测试完毕.\n\n", s_sd_tested);
}

enum { RTC_READS = 6 };

int rtc_test(void) {
  printf("\n############RTC测试开始##############\n");
  FdHolder rtc(open(RTC_DEV, O_RDWR));
  if (!rtc.ok()) {
    printf("打开RTC设备失败\n");
    return 0;
  }
  int first_sec = 0;
  int last_sec = 0;
  for (int i = 0; i < RTC_READS; ++i) {
    struct rtc_time tm;
    memset(&tm, 0, sizeof tm);
    if (ioctl(rtc.get(), RTC_RD_TIME, &tm) != 0) {
      printf("RTC读取失败\n");
      return 0;
    }
    if (i == 0) first_sec = tm.tm_sec;
    last_sec = tm.tm_sec;
    printf("%04d-%02d-%02d %02d:%02d:%02d\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
    sleep(1);
  }

  // Five one-second waits lie between the first and the last read; a minute
  // boundary in between wraps the seconds field.
  int span = last_sec > first_sec ? last_sec - first_sec : last_sec + 60 - first_sec;
  if (span == 5 || span == 6) {
    printf("rtc测试成功\n");
    return 1;
  }
  printf("RTC测试失败\n");
  return 0;
}

// ---------------------------------------------------------------------------
// IR-cut filter. The main application moves the filter; only a shell that
// cannot be started counts as a failure here, whether the filter moved is
// judged by the operator.

static bool ircut_left(void) {
  printf("ICR向左切换开始.\n");
  if (system("dayICR") < 0) {
    printf("<T1> ERR:day_icr failed!\n");
    return false;
  }
  printf("ICR向左切换完毕.\n");
  return true;
}

static bool ircut_right(void) {
  printf("ICR向右切换开始.\n");
  if (system("nightICR") < 0) {
    printf("<T1> ERR:night_icr failed!\n");
    return false;
  }
  printf("ICR向右切换完毕.\n");
  return true;
}

// A move that cannot start fails the test, and no later move is asked for.
// The box camera pauses between the two moves; the dome does not.
static int ircut_both_ways(bool pause) {
  if (!ircut_left()) return 0;
  if (pause) sleep(1);
  return ircut_right() ? 1 : 0;
}

int ircut_test_box(void) { return ircut_both_ways(true); }
int ircut_test_dome(void) { return ircut_both_ways(false); }
// One move alone is the same test on the box and the dome camera.
int ircut_test_left(void) { return ircut_left() ? 1 : 0; }
int ircut_test_right(void) { return ircut_right() ? 1 : 0; }

// ---------------------------------------------------------------------------
// Keys.

enum { RESET_SAMPLES = 5 };

// Result mask: bit k set when sample k read a nonzero level, bit 0 when all
// five reads succeeded. The tool judges the pattern of presses.
int manual_reset_test(void) {
  FdHolder kesio(open_kesio_or_report());
  if (!kesio.ok()) return 0;
  printf("\n=================恢复设备缺省参数引脚测试开始=================\n");

  gpio_ctl key = {g_gpio_sets.manual_restore_defaultcfg, 0};
  if (gpio_set_dir_input(kesio.get(), &key) != 0) {
    printf("初始化恢复设备缺省参数引脚测试失败(KESIO_GPIO_DIR ERR)\n");
    return 0;
  }

  int mask = 0;
  int failures = 0;
  for (int k = 1; k <= RESET_SAMPLES; ++k) {
    if (gpio_get_value(kesio.get(), &key) != 0) {
      printf("恢复设备缺省参数引脚测试失败\n");
      ++failures;
      continue;
    }
    printf("恢复设备缺省参数引脚测试成功.Read value = %d\n", (int)key.value);
    if (key.value != 0) mask |= 1 << k;
    sleep(1);
  }
  printf("\n=================恢复设备缺省参数引脚测试结束=================\n");

  if (failures == 0) {
    printf("!!!测试完全成功!!!\n");
    mask |= 1;
  } else {
    printf("总计:成功次数=%d，失败次数=%d\n", RESET_SAMPLES - failures, failures);
  }
  return mask;
}

enum { ABF_WINDOW_S = 5 };

// The key device stays readable while a press is pending and is never read,
// so a press is seen as the moment it becomes readable: counting every poll
// that finds it readable would print a line per poll, millions in the window.
int test_abfButton(void) {
  FdHolder abf(open(ABF_DEV, O_RDWR));
  if (!abf.ok()) {
    printf("open %s error.\n", ABF_DEV);
    return 0;
  }
  printf("请找到ABF按键，开始测试，5s内检测到按键1次以及1次以上证明按键有效.\n");

  int count = 0;
  bool was_ready = false;
  time_t start = time(NULL);
  time_t now = start;
  // The window is whole seconds of the wall clock, but the wall clock can be
  // set back while it runs (an NTP step, a neighbour setting the time): the
  // monotonic clock ends it once the longest whole-second window is over.
  long long mono_end = monotonic_ms() + (ABF_WINDOW_S + 1) * 1000LL;
  while (now - start <= ABF_WINDOW_S && monotonic_ms() < mono_end) {
    struct pollfd pfd = {abf.get(), POLLIN, 0};
    bool ready = poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
    if (ready && !was_ready) {
      ++count;
      printf("检测到ABF按键次数 %d\n", count);
    }
    was_ready = ready;
    now = time(NULL);
  }

  if (count > 0) {
    printf("检测成功\n");
    return 1;
  }
  printf("检测失败\n");
  return 0;
}

// ---------------------------------------------------------------------------
// Heaters, fan and temperature through the MCU.

// Read-modify-write of CONTROL_REG. Only a negative read result counts as a
// failure here; the write that follows decides the rest.
static int mcu_switch_result(int set_bits, int clear_bits, const char* ok_line, const char* fail_line) {
  FdHolder mcu(open(STM8_DEV, O_RDWR));
  if (!mcu.ok()) {
    printf("open() error! \n");
    return 0;
  }
  mcu_rw_reg reg;
  reg.index = CONTROL_REG;
  reg.value = 0;
  int ok = 0;
  if (ioctl(mcu.get(), STM8_READ_REG, &reg) >= 0) {
    reg.value |= set_bits | CTRL_WRITE_SET;
    reg.value &= ~(clear_bits | CTRL_WRITE_CLEAR);
    if (ioctl(mcu.get(), STM8_WRITE_REG, &reg) == 0) ok = 1;
  }
  printf("%s\n", ok ? ok_line : fail_line);
  return ok;
}

int turnon_sensor_heater(void) {
  return mcu_switch_result(CTRL_SENSOR_HEATER, 0, "前端板加热芯片开始加热", "前端板加热芯片开始加热失败");
}

int turnoff_sensor_heater(void) {
  return mcu_switch_result(0, CTRL_SENSOR_HEATER, "前端板加热芯片停止加热", "前端板加热芯片停止加热失败");
}

int test_turnon_boardheater(void) {
  return mcu_switch_result(CTRL_BOARD_HEATER, 0, "主板加热芯片开始加热", "主板加热芯片开始加热失败");
}

int test_turnoff_boardheater(void) {
  return mcu_switch_result(0, CTRL_BOARD_HEATER, "主板加热芯片停止加热", "主板加热芯片停止加热失败");
}

int test_turnon_fan(void) { return mcu_switch_result(CTRL_FAN, 0, "风扇开启", "风扇开启失败"); }

int test_turnoff_fan(void) { return mcu_switch_result(0, CTRL_FAN, "关闭风扇", "关闭风扇失败"); }

// The main board's temperature in degrees, or -1 when it cannot be read.
// -1 is the failure value of the temperature codes, so a board at exactly
// -1 degree reads as a failed measurement: the tool has no other way to tell.
int test_get_tem(void) {
  FdHolder mcu(open(STM8_DEV, O_RDWR));
  if (!mcu.ok()) {
    printf("open() error! \n");
    return -1;
  }
  mcu_rw_reg reg;
  memset(&reg, 0, sizeof reg);
  reg.index = BRD_ADC_LSB_REG;
  int ret = ioctl(mcu.get(), STM8_READ_REG, &reg);
  if (ret != 0) {
    printf("read board temp ADC LSB is error, ret = %d\n", ret);
    printf("获取温度失败\n");
    return -1;
  }
  int lsb = reg.value & 0xff;
  memset(&reg, 0, sizeof reg);
  reg.index = BRD_ADC_MSB_REG;
  ret = ioctl(mcu.get(), STM8_READ_REG, &reg);
  if (ret != 0) {
    printf("read board temp ADC MSB is error, ret = %d\n", ret);
    printf("获取温度失败\n");
    return -1;
  }
  int temp = board_temp_from_raw((reg.value & 0xff) * 256 + lsb);
  printf("当前主板温度(摄氏度): %d!\n", temp);
  return temp;
}

// ---------------------------------------------------------------------------
// Aging program. The value is formatted as a decimal integer, so nothing but
// a sign and digits reaches the shell; a started command is all that is
// reported, the main application's answer is not awaited.

int test_set_agingmode(int mode) {
  char cmd[256];
  printf("mode: %d.\n", mode);
  snprintf(cmd, sizeof cmd, "setAgingMode %d", mode);
  return system(cmd) == -1 ? 0 : 1;
}

int test_set_agingtime(int time) {
  char cmd[256];
  printf("time: %d.\n", time);
  snprintf(cmd, sizeof cmd, "setAgingTime %d", time);
  return system(cmd) == -1 ? 0 : 1;
}

// Board helpers: GPIO access over /dev/kesio, the alarm loopback, serial port
// set-up and Pelco-P frame check for the RS485 test, and the SD card helpers.
#include "util.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <termios.h>
#include <unistd.h>

#include "../common/sys_helpers.h"

// ---------------------------------------------------------------------------
// GPIO access. The functions never retry and never close dev_fd: the test that
// opened the device decides what a failure means.

int gpio_set_value(int dev_fd, gpio_ctl* gpio_data) {
  if (gpio_data == NULL) {
    printf("<T1> DBG:The parameter is NULL\n");
    return -1;
  }
  if (ioctl(dev_fd, KESIO_GPIO_SET, gpio_data) != 0) {
    printf("<T1> DBG:set gpio %d failure!\n", (int)gpio_data->gpio_id);
    return -1;
  }
  return 0;
}

int gpio_get_value(int dev_fd, gpio_ctl* gpio_data) {
  if (gpio_data == NULL) {
    printf("<T1> DBG:The parameter is NULL\n");
    return -1;
  }
  if (ioctl(dev_fd, KESIO_GPIO_GET, gpio_data) != 0) {
    printf("<T1> DBG:get gpio %d failure!\n", (int)gpio_data->gpio_id);
    return -1;
  }
  return 0;
}

int gpio_set_dir_input(int dev_fd, gpio_ctl* gpio_data) {
  if (gpio_data == NULL) {
    printf("<T1> DBG:The parameter is NULL\n");
    return -1;
  }
  if (ioctl(dev_fd, KESIO_GPIO_DIR_IN, gpio_data) != 0) {
    printf("<T1> DBG:set gpio pin %d 's direction to input failure!\n", (int)gpio_data->gpio_id);
    return -1;
  }
  return 0;
}

// The driver drives the pin to gpio_data->value as it turns it into an
// output, so callers set value first.
int gpio_set_dir_output(int dev_fd, gpio_ctl* gpio_data) {
  if (gpio_data == NULL) {
    printf("<T1> DBG:The parameter is NULL\n");
    return -1;
  }
  if (ioctl(dev_fd, KESIO_GPIO_DIR_OUT, gpio_data) != 0) {
    printf("<T1> DBG:set gpio pin %d 's direction to output failure!\n", (int)gpio_data->gpio_id);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Alarm loopback. The fixture wires each output back to its input through an
// inverting stage: a triggered output (1) reads 0 at the input, a released one
// reads nonzero.

enum { ALARM_CYCLES = 5, ALARM_SETTLE_US = 500000 };

int alarm_test(int kesio_fd, unsigned gpio_in, unsigned gpio_out, unsigned channel) {
  gpio_ctl alarm_in = {gpio_in, 0};
  gpio_ctl alarm_out = {gpio_out, 0};
  int errors = 0;

  if (gpio_set_dir_input(kesio_fd, &alarm_in) != 0) {
    printf("<T1> ERR:set alarm_in gpio[%u] direction input failure!\n", gpio_in);
    return -1;
  }
  alarm_out.value = 0;
  if (gpio_set_dir_output(kesio_fd, &alarm_out) != 0) {
    printf("<T1> ERR:set alarm_out gpio[%u] direction output failure!\n", gpio_out);
    return -1;
  }

  for (int cycle = 0; cycle < ALARM_CYCLES; ++cycle) {
    // A failure ends this cycle only; the next one drives the output again.
    alarm_out.value = 1;
    if (gpio_set_value(kesio_fd, &alarm_out) != 0) {
      printf("设置报警输出%u为触发状态失败.\n", channel);
      ++errors;
      continue;
    }
    usleep(ALARM_SETTLE_US);
    if (gpio_get_value(kesio_fd, &alarm_in) != 0) {
      printf("报警输出%u为触发状态,读取报警输入%u失败.\n", channel, channel);
      ++errors;
      continue;
    }
    if (alarm_in.value == 1) {
      printf("报警输入%u,报警输出%u测试失败,alarm_in.value:%u.\n", channel, channel,
             (unsigned)alarm_in.value);
      ++errors;
      continue;
    }

    alarm_out.value = 0;
    if (gpio_set_value(kesio_fd, &alarm_out) != 0) {
      printf("设置报警输出%u为非触发状态失败.\n", channel);
      ++errors;
      continue;
    }
    usleep(ALARM_SETTLE_US);
    if (gpio_get_value(kesio_fd, &alarm_in) != 0) {
      printf("报警输出%u为非触发状态,读取报警输入%u失败.\n", channel, channel);
      ++errors;
      continue;
    }
    if (alarm_in.value == 0) {
      printf("报警输入%u,报警输出%u测试失败,alarm_in.value :%u.\n", channel, channel,
             (unsigned)alarm_in.value);
      ++errors;
      continue;
    }
    printf("报警输入%u,报警输出%u测试成功.\n", channel, channel);
  }

  printf("\n================报警输入%u,报警输出%u测试结束================\n", channel, channel);
  if (errors == 0) {
    printf("!!!报警输入%u,报警输出%u测试全部成功!!!\n", channel, channel);
    return 0;
  }
  printf("!!!报警输入%u,报警输出%u测试成功-%d-次，失败-%d-次!!!\n", channel, channel, ALARM_CYCLES - errors,
         errors);
  return -1;
}

// ---------------------------------------------------------------------------
// Serial port set-up.

int tty_speed_set(int tty_fd, int speed) {
  struct termios opt;
  if (tcgetattr(tty_fd, &opt) != 0) {
    printf("tcgetattr %s\n", strerror(errno));
    return -10;
  }
  tcflush(tty_fd, TCIOFLUSH);
  cfsetispeed(&opt, (speed_t)speed);
  cfsetospeed(&opt, (speed_t)speed);
  // A port that refuses the speed still gets the test: the answers show it.
  tcsetattr(tty_fd, TCSANOW, &opt);
  tcflush(tty_fd, TCIOFLUSH);
  return 0;
}

// The RS485 fixture speaks 8N1 only, so the port gets 8N1 whatever is asked.
int tty_parity_set(int tty_fd, int databits, int stopbits, int parity) {
  (void)databits;
  (void)stopbits;
  (void)parity;
  struct termios opt;
  if (tcgetattr(tty_fd, &opt) != 0) {
    printf("tcgetattr %s\n", strerror(errno));
    return -1;
  }
  opt.c_cflag &= ~CSIZE;
  opt.c_cflag |= CS8;
  opt.c_cflag &= ~PARENB;
  opt.c_iflag &= ~INPCK;
  opt.c_cflag &= ~CSTOPB;
  // Raw reads: return what has arrived, or nothing after 5 s.
  opt.c_cc[VTIME] = 50;
  opt.c_cc[VMIN] = 0;
  opt.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
  opt.c_oflag &= ~OPOST;
  // Pelco-P bytes include XON/XOFF and CR/LF values: none may be eaten or
  // translated.
  opt.c_iflag &= ~(IXON | IXOFF | IXANY | INLCR | IGNCR | ICRNL);
  tcflush(tty_fd, TCIFLUSH);
  tcsetattr(tty_fd, TCSANOW, &opt);
  return 0;
}

// The transmit-enable line is driven with the output-direction request, which
// sets the level in the same step.
void rs485_ctl(int kesio_fd, unsigned gpio_ctrl, unsigned en) {
  gpio_ctl ctl = {gpio_ctrl, en ? 1u : 0u};
  if (gpio_set_dir_output(kesio_fd, &ctl) != 0)
    printf("<T1> ERR:Setting rs485 gpio[%u] value[%u] failure!\n", gpio_ctrl, (unsigned)ctl.value);
}

int cmd_check(const unsigned char* cmd_buf, int cmd_len) {
  if (cmd_buf == NULL || cmd_len == 0) {
    printf("param error!\n");
    return -1;
  }
  if (cmd_buf[0] == 0xA0 && cmd_len == 8) {
    printf("Pelco-P command\n");
    unsigned char sum = 0;
    for (int i = 0; i < 7; ++i) sum ^= cmd_buf[i];
    return sum == cmd_buf[7] ? 0 : -1;
  }
  printf("command error!\n");
  return -1;
}

// ---------------------------------------------------------------------------
// SD card helpers.

#define SD_MOUNT_POINT "/mnt"
#define SD_TEST_FILE "/mnt/usbtest.dat"
enum {
  SD_BLOCK_SIZE = 1024 * 1024,
  SD_BLOCK_COUNT = 10,
  SD_NEED_MB = 10,
  SD_SETTLE_US = 500000,
};

double get_interval(struct timeval* start_time, struct timeval* end_time) {
  double s = (double)(end_time->tv_sec - start_time->tv_sec) +
             (double)(end_time->tv_usec - start_time->tv_usec) / 1000000.0;
  return fabs(s);
}

int check_disksize(const char* path, unsigned needsize) {
  struct statfs sfs;
  if (statfs(path, &sfs) != 0) {
    printf("获取硬盘信息失败,%s\n", strerror(errno));
    return -1;
  }
  double block_kb = (double)sfs.f_bsize / 1024.0;
  double total_mb = ((double)sfs.f_blocks / 1024.0) * block_kb;
  double free_mb = ((double)sfs.f_bavail / 1024.0) * block_kb;
  printf("磁盘分区大小:%4.2f(G)\n", total_mb / 1024.0);
  printf("磁盘剩余空间:%4.2f(G)\n", free_mb / 1024.0);
  if ((double)needsize > free_mb) {
    printf("磁盘空间不足,请释放磁盘空间,测试需要%d(M)磁盘空间\n", (int)needsize);
    return -1;
  }
  return 0;
}

// Speed in MiB/s over the whole run; a clock too coarse to see the run at all
// counts it as one second rather than dividing by zero.
static double sd_speed(struct timeval* start, struct timeval* end) {
  double t = get_interval(start, end);
  if (t == 0.0) t = 1.0;
  return SD_BLOCK_COUNT / t;
}

namespace {
// Frees the test buffer on every way out.
struct FreeOnExit {
  void* p;
  ~FreeOnExit() { free(p); }
};
}  // namespace

// The write and read-back on the mounted card: the number of wrong bytes,
// or -1 when the test could not run. The buffer and the file are released
// on every path; the caller unmounts.
static int sd_write_read_back(void) {
  // A test file of an earlier run would count against the free space.
  unlink(SD_TEST_FILE);
  if (check_disksize(SD_MOUNT_POINT, SD_NEED_MB) < 0) return -1;

  // malloc, not new: a board short of memory gives a message, not an abort.
  FreeOnExit hold = {malloc(SD_BLOCK_SIZE)};
  unsigned char* buf = (unsigned char*)hold.p;
  if (buf == NULL) {
    printf("<T1> ERR:sd_test_rw:cannot allocate the %d-byte test buffer\n", SD_BLOCK_SIZE);
    return -1;
  }

  FdHolder file(open(SD_TEST_FILE, O_RDWR | O_CREAT | O_TRUNC, 0777));
  if (!file.ok()) {
    printf("创建SD盘测试文件失败\n");
    return -1;
  }
  int fd = file.get();

  struct timeval now;
  gettimeofday(&now, NULL);
  srandom((unsigned)now.tv_usec);
  // Unsigned arithmetic: (R + i) mod 256 without overflowing a 32-bit long.
  unsigned long pattern = (unsigned long)random();
  for (unsigned long i = 0; i < SD_BLOCK_SIZE; ++i) buf[i] = (unsigned char)(pattern + i);

  // Short or failed writes are not checked here: the read-back finds them as
  // wrong bytes.
  struct timeval start, end;
  gettimeofday(&start, NULL);
  for (int b = 0; b < SD_BLOCK_COUNT; ++b) {
    ssize_t w = write(fd, buf, SD_BLOCK_SIZE);
    (void)w;
    printf("#");
    fflush(stdout);
  }
  gettimeofday(&end, NULL);
  printf("\n磁盘写入速度:%4.2f(M/S)\n", sd_speed(&start, &end));

  lseek(fd, 0, SEEK_SET);
  int wrong = 0;
  gettimeofday(&start, NULL);
  for (int b = 0; b < SD_BLOCK_COUNT; ++b) {
    // A short read leaves zeros, which count as wrong bytes.
    memset(buf, 0, SD_BLOCK_SIZE);
    ssize_t r = read(fd, buf, SD_BLOCK_SIZE);
    (void)r;
    for (unsigned long j = 0; j < SD_BLOCK_SIZE; ++j)
      if (buf[j] != (unsigned char)(pattern + j)) ++wrong;
    printf("#");
    fflush(stdout);
  }
  gettimeofday(&end, NULL);
  printf("\n磁盘读取速度:%4.2f(M/S)\n", sd_speed(&start, &end));
  printf("\n");
  return wrong;
}

int sd_test_rw(char* dev_name) {
  if (dev_name == NULL) {
    printf("<T1> ERR:sd_test_rw:NULL == dev_name\n");
    return -1;
  }

  // A mount left behind by an earlier, interrupted run would hide the card.
  umount(SD_MOUNT_POINT);
  if (mount(dev_name, SD_MOUNT_POINT, "vfat", 0, NULL) != 0) {
    // Cards formatted with a partition table carry the file system on the
    // first partition.
    if (strlen(dev_name) + 2 <= SD_DEV_NAME_LEN) strcat(dev_name, "1");
    if (mount(dev_name, SD_MOUNT_POINT, "vfat", 0, NULL) != 0) {
      printf("挂载SD盘失败, dev_name: %s, errno: %d\n", dev_name, errno);
      return -1;
    }
  }

  // The card is taken down here whatever happened on it.
  int wrong = sd_write_read_back();
  umount(SD_MOUNT_POINT);
  if (wrong < 0) return -1;

  printf("SD盘完成%d(M)读写数据测试,错误数据%d(8bit)\n\n", (int)SD_BLOCK_COUNT, wrong);
  fflush(stdout);
  usleep(SD_SETTLE_US);
  return wrong != 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Temperature of the main board's sensor. 64-bit intermediate: raw * 330000
// overflows 32 bits above raw 6507, and the register pair can hold 65535.
int board_temp_from_raw(int raw) {
  long long r = raw;
  return (int)((186630LL - r * 330000LL / 1024) / 1169);
}

// Board helpers shared by the tests: the pin table, GPIO access over
// /dev/kesio, the alarm loopback, serial port set-up, Pelco-P frame check and
// the SD card helpers.
#pragma once

#include <sys/time.h>

#include "keslib.h"

typedef unsigned char UINT8;

// The board's pin numbers, one byte each, in the driver's numbering.
struct gpio_pin_tab {
  UINT8 alarm_in1;
  UINT8 alarm_in2;
  UINT8 alarm_out1;
  UINT8 alarm_out2;
  UINT8 ircut_2b;
  UINT8 ircut_1b;
  UINT8 IRCUT_en;
  UINT8 IRCUT_motor_feedback;
  UINT8 photoelectricSW_en;
  UINT8 icr_e_m_1;
  UINT8 icr_e_m_2;
  UINT8 IR_feedback;
  UINT8 IR_en;
  UINT8 red_led_ctrl;
  UINT8 blue_led_ctrl;
  UINT8 RS485_tx_en;
  UINT8 autoIris_cs;
  UINT8 camerafront_reset;
  UINT8 FPGA_reset;
  UINT8 manual_restore_defaultcfg;
};

// Filled by gpio_pin_cfg (rigtestd.h) once the tool has connected; all zero
// before.
extern gpio_pin_tab g_gpio_sets;

// The four GPIO requests. dev_fd is an open /dev/kesio descriptor owned by the
// caller; 0 on success, -1 on a null record or a failed request.
int gpio_set_value(int dev_fd, gpio_ctl* gpio_data);
int gpio_get_value(int dev_fd, gpio_ctl* gpio_data);
int gpio_set_dir_input(int dev_fd, gpio_ctl* gpio_data);
int gpio_set_dir_output(int dev_fd, gpio_ctl* gpio_data);

// Five trigger/release cycles of one alarm channel; 0 when all passed.
int alarm_test(int kesio_fd, unsigned gpio_in, unsigned gpio_out, unsigned channel);

// Serial port set-up for the RS485 test.
int tty_speed_set(int tty_fd, int speed);
int tty_parity_set(int tty_fd, int databits, int stopbits, int parity);
void rs485_ctl(int kesio_fd, unsigned gpio_ctrl, unsigned en);
// 0 for one valid 8-byte Pelco-P frame, -1 otherwise.
int cmd_check(const unsigned char* cmd_buf, int cmd_len);

// SD card helpers. dev_name of sd_test_rw is a buffer of SD_DEV_NAME_LEN
// bytes: the first-partition suffix "1" is appended only where it fits.
enum { SD_DEV_NAME_LEN = 20 };
double get_interval(struct timeval* start_time, struct timeval* end_time);
int check_disksize(const char* path, unsigned needsize);
int sd_test_rw(char* dev_name);

// Main-board temperature in whole degrees Celsius from the sensor's raw ADC
// value (MSB * 256 + LSB).
int board_temp_from_raw(int raw);

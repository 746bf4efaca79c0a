// MCU driver (/dev/ipc_stm8): register indices of the board's STM8 and the
// read/write request record. Registers hold one byte each.
#pragma once

#include <stdint.h>

enum MCU_REG {
  ID_REG = 0,
  VER_REG = 1,
  STATUS_REG = 2,
  STATE_REG = 3,
  BRD_ADC_LSB_REG = 4,
  BRD_ADC_MSB_REG = 5,
  SNR_ADC_LSB_REG = 6,
  SNR_ADC_MSB_REG = 7,
  CONTROL_REG = 8,
  POWERON_TEMP_REG = 9,
  HEATERON_TEMP_REG = 10,
  BRD_HEAT_DUTY_REG = 11,
  SNR_HEAT_DUTY_REG = 12,
  BOARD_TEMP_REG = 13,
  SENSOR_TEMP_REG = 14,
  MCU_REG_CNT = 15
};

struct mcu_rw_reg {
  int32_t index;  // an MCU_REG value
  int32_t value;
};

// As with the GPIO requests, the size field (4) is the driver's and does not
// describe the record; the numbers are fixed.
#define STM8_READ_REG 0x80046D01UL
#define STM8_WRITE_REG 0x40046D02UL

// CONTROL_REG bits switched by the heater and fan tests. Every write the
// tests make also sets bit 7 and clears bit 3; the MCU expects both on any
// switch request from the host.
#define CTRL_SENSOR_HEATER 0x01
#define CTRL_BOARD_HEATER 0x02
#define CTRL_FAN 0x04
#define CTRL_WRITE_CLEAR 0x08
#define CTRL_WRITE_SET 0x80

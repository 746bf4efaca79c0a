// Board I/O driver (/dev/kesio): the request numbers and the record every
// GPIO request carries. The numbers are the driver's own; the size field they
// encode (4) does not match the record, and the driver copies the whole record
// regardless, so they must stay exactly as they are.
#pragma once

#include <stdint.h>

struct gpio_ctl {
  uint32_t gpio_id;  // pin number
  uint32_t value;    // level in (GET) or out (DIR_OUT, SET)
};

#define KESIO_GPIO_DIR_IN 0x40044701UL
#define KESIO_GPIO_DIR_OUT 0x40044702UL
#define KESIO_GPIO_GET 0x80044703UL
#define KESIO_GPIO_SET 0x40044704UL

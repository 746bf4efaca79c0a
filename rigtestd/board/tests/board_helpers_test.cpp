// The board helpers that need no device: temperature conversion, Pelco-P
// frame check, the pin table, time intervals, and the GPIO calls' refusal of a
// null record.
#include <gtest/gtest.h>

#include <string>

#include "testkit.h"
#include "rigtestd.h"
#include "util.h"

namespace {

TEST(BoardTemperature, RawAdcToWholeDegrees) {
  struct Case {
    int raw;
    int celsius;
  } cases[] = {
      {0, 159},
      {400, 49},
      {579, 0},
      {580, 0},  // truncation toward zero on both sides of 0
      {583, -1},
      {600, -5},
      {1023, -122},
      // Full 16-bit range: the product overflows 32 bits, the result must not.
      {65535, -17906},
  };
  for (const Case& c : cases) EXPECT_EQ(board_temp_from_raw(c.raw), c.celsius) << "raw " << c.raw;
}

TEST(PelcoFrameCheck, ValidFramesOnly) {
  static const unsigned char pan_left[8] = {0xA0, 0x00, 0x00, 0x04, 0x1B, 0x00, 0xAF, 0x10};
  static const unsigned char stop[8] = {0xA0, 0x00, 0x00, 0x00, 0x0F, 0x00, 0xAF, 0x00};
  static const unsigned char bad_check[8] = {0xA0, 0x00, 0x00, 0x04, 0x1B, 0x00, 0xAF, 0x11};
  static const unsigned char wrong_start[8] = {0xA1, 0x00, 0x00, 0x04, 0x1B, 0x00, 0xAF, 0x11};
  struct Case {
    const char* name;
    const unsigned char* buf;
    int len;
    int ret;
    const char* printed;
  } cases[] = {
      {"pan left", pan_left, 8, 0, "Pelco-P command\n"},
      {"stop", stop, 8, 0, "Pelco-P command\n"},
      {"bad check byte", bad_check, 8, -1, "Pelco-P command\n"},
      {"wrong start byte", wrong_start, 8, -1, "command error!\n"},
      {"right start, short", pan_left, 7, -1, "command error!\n"},
      {"null buffer", nullptr, 8, -1, "param error!\n"},
      {"empty", pan_left, 0, -1, "param error!\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmd_check(c.buf, c.len), c.ret) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
  }
}

TEST(PinTable, ZeroUntilConfiguredThenTheBoardsPins) {
  // Everything is zero before the tool has connected.
  const UINT8* raw = (const UINT8*)&g_gpio_sets;
  for (size_t i = 0; i < sizeof g_gpio_sets; ++i) EXPECT_EQ(raw[i], 0) << "field " << i;
  EXPECT_EQ(sizeof g_gpio_sets, 20u);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(gpio_pin_cfg(), 0);
    const UINT8 expected[20] = {69, 71, 70, 72, 0, 0, 0, 0, 0, 88, 89, 0, 0, 0, 0, 54, 0, 23, 0, 49};
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(raw[i], expected[i]) << "field " << i;
  }
}

TEST(GpioAccess, NullRecordIsRefusedBeforeAnyRequest) {
  // A request would fail on fd -1 and print its own failure line: only the
  // parameter line proves none was issued.
  int (*const fns[])(int, gpio_ctl*) = {gpio_set_value, gpio_get_value, gpio_set_dir_input,
                                        gpio_set_dir_output};
  for (auto fn : fns) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(fn(-1, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<T1> DBG:The parameter is NULL\n");
  }
  gpio_ctl rec = {54, 1};
  testing::internal::CaptureStdout();
  EXPECT_EQ(gpio_set_dir_output(-1, &rec), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "<T1> DBG:set gpio pin 54 's direction to output failure!\n");
}

TEST(SdHelpers, IntervalIsAbsoluteWithMicroseconds) {
  struct timeval a = {100, 900000}, b = {102, 100000};
  EXPECT_DOUBLE_EQ(get_interval(&a, &b), 1.2);
  EXPECT_DOUBLE_EQ(get_interval(&b, &a), 1.2);
  EXPECT_DOUBLE_EQ(get_interval(&a, &a), 0.0);
}

TEST(SdHelpers, DiskSizeCheck) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(check_disksize("/", 0), 0);
  testing::internal::GetCapturedStdout();

  testing::internal::CaptureStdout();
  EXPECT_EQ(check_disksize("/", 1u << 30), -1);  // a pebibyte
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(testkit::gbk("磁盘空间不足,请释放磁盘空间,测试需要1073741824(M)磁盘空间\n")),
            std::string::npos)
      << out;

  testing::internal::CaptureStdout();
  EXPECT_EQ(check_disksize("/no/such/dir", 1), -1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, testkit::gbk("获取硬盘信息失败,No such file or directory\n"));
}

}  // namespace

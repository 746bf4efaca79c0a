// Heater, fan and temperature tests through the real server and the
// simulated MCU.
#include <gtest/gtest.h>

#include "board_rig.h"

namespace {

using boardrig::has;

// One request played against one simulated board: the scenario sets registers or faults, and the
// remaining fields are what the reply, the printed output and the board log must show.
struct SwitchCase {
  const char* name;
  int code;
  const char* scenario;
  const char* test_name;
  const char* value;
  // An attempted write counts as well: write_fails expects 0x81 although that write returns -1.
  int write;  // the CONTROL_REG value the MCU sees written, or -1 for none
  const char* line;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// SwitchCase.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class McuSwitch : public testing::TestWithParam<SwitchCase> {};

// For sensor_heater_on, 0x48 gains bit 7 (0xc8), loses bit 3 (0xc0) and gains the heater's bit 0,
// giving 0xc1. The board heater has bit 1 and the fan bit 2; switching off clears that bit, so
// fan_off turns 0x4f into 0xc3.
TEST_P(McuSwitch, ReadModifyWriteOfTheControlRegister) {
  const SwitchCase& c = GetParam();
  BOARD_SESSION(rig, c.scenario);
  std::string doc = rig.run(c.code);
  EXPECT_EQ(boardrig::test_name(doc), c.test_name);
  EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{c.value});
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  // The newline pins the end of the text: a failure line may be the success line with more words
  // after it, and would otherwise match.
  EXPECT_TRUE(has(out, std::string(c.line) + "\n")) << testkit::utf8_from_gbk(out);
  if (c.write >= 0) {
    EXPECT_EQ(log.count("stm8 WRITE"), 1);
    // The bytes are the register number, then the value. The cast is needed because braces reject
    // narrowing a run-time int.
    EXPECT_EQ(log.wrote("stm8", {8, (unsigned char)c.write}), 1) << c.write;
  } else {
    EXPECT_EQ(log.count("stm8 WRITE"), 0);
  }
}

// Bit 7 is always set and bit 3 always cleared; bit 6 stands for the bits the
// tests must leave alone.
const SwitchCase kSwitchCases[] = {
    {"sensor_heater_on", 0x1d03, "stm8_reg 8 0x48", "开启前端加热器", "Pass", 0xc1, "前端板加热芯片开始加热"},
    {"sensor_heater_off", 0x1d04, "stm8_reg 8 0x4f", "关闭前端加热器", "Pass", 0xc6,
     "前端板加热芯片停止加热"},
    {"board_heater_on", 0x1d05, "stm8_reg 8 0x48", "开启主板加热器", "Pass", 0xc2, "主板加热芯片开始加热"},
    {"board_heater_off", 0x1d08, "stm8_reg 8 0x4f", "关闭主板加热器", "Pass", 0xc5, "主板加热芯片停止加热"},
    {"fan_on", 0x1d09, "stm8_reg 8 0x48", "打开风扇", "Pass", 0xc4, "风扇开启"},
    {"fan_off", 0x1d10, "stm8_reg 8 0x4f", "关闭风扇", "Pass", 0xc3, "关闭风扇"},
    {"read_fails", 0x1d09, "stm8_fail READ 8 1 ret -1", "打开风扇", "Fail", -1, "风扇开启失败"},
    // Only a negative read result is a failure: the zeroed record goes on.
    {"read_returns_positive", 0x1d09, "stm8_reg 8 0x48\nstm8_fail READ 8 1 ret 1", "打开风扇", "Pass", 0x84,
     "风扇开启"},
    {"write_fails", 0x1d03, "stm8_fail WRITE 8 1 ret -1", "开启前端加热器", "Fail", 0x81,
     "前端板加热芯片开始加热失败"},
    {"no_driver", 0x1d05, "stm8 absent", "开启主板加热器", "Fail", -1, "open() error! "},
};

INSTANTIATE_TEST_SUITE_P(Board, McuSwitch, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& i) {
                           // The name becomes part of the test's name, so it must be unique within
                           // the table and hold only letters, digits and underscores.
                           return std::string(i.param.name);
                         });

TEST(McuSwitchTwice, SameValueWrittenTwiceBothPass) {
  BOARD_SESSION(rig, "stm8_reg 8 0x48");
  // The second run changes nothing: 0xc4 already has bits 7 and 2 set and bit 3 clear.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(boardrig::values(rig.run(0x1d09)), std::vector<std::string>{"Pass"});
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  EXPECT_EQ(log.wrote("stm8", {8, 0xc4}), 2);
  // wrote() also matches failed writes, so success is checked separately through ret=0.
  EXPECT_EQ(log.count("stm8 WRITE ret=0"), 2) << "both writes succeeded";
}

struct TempCase {
  const char* name;
  const char* scenario;
  const char* value;
  // Rows carry their own newlines, since some expect two lines in direct succession.
  const char* line;
};

void PrintTo(const TempCase& c, std::ostream* os) { *os << c.name; }

class BoardTemperature : public testing::TestWithParam<TempCase> {};

TEST_P(BoardTemperature, ReadThroughTheMcu) {
  const TempCase& c = GetParam();
  BOARD_SESSION(rig, c.scenario);
  std::string doc = rig.run(0x1d02);
  EXPECT_EQ(boardrig::test_name(doc), "获取主板温度");
  EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{c.value});
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  EXPECT_TRUE(has(out, c.line)) << testkit::utf8_from_gbk(out);
  EXPECT_EQ(log.count("stm8 WRITE"), 0);
}

// The degrees follow board_temp_from_raw: raw 400 gives (186630 - 128906) / 1169 = 49, and raw 600
// gives -6729 / 1169, cut toward zero to -5. Unlike the control register read, a positive return
// from a read is a failure here.
const TempCase kTempCases[] = {
    {"about_49_degrees", "stm8_adc 400", "49摄氏度", "当前主板温度(摄氏度): 49!\n"},
    {"below_zero", "stm8_adc 600", "-5摄氏度", "当前主板温度(摄氏度): -5!\n"},
    {"hot_board", "stm8_adc 0", "159摄氏度", "当前主板温度(摄氏度): 159!\n"},
    // -1 degree is the failure value of the protocol: the tool cannot tell.
    {"minus_one_reads_as_failure", "stm8_adc 583", "获取温度失败", "当前主板温度(摄氏度): -1!\n"},
    {"low_byte_read_fails", "stm8_fail READ 4 1 ret -1", "获取温度失败",
     "read board temp ADC LSB is error, ret = -1\n获取温度失败\n"},
    {"high_byte_read_returns_positive", "stm8_fail READ 5 1 ret 1", "获取温度失败",
     "read board temp ADC MSB is error, ret = 1\n获取温度失败\n"},
    {"no_driver", "stm8 absent", "获取温度失败", "open() error! \n"},
};

INSTANTIATE_TEST_SUITE_P(Board, BoardTemperature, testing::ValuesIn(kTempCases),
                         [](const testing::TestParamInfo<TempCase>& i) { return std::string(i.param.name); });

TEST(FrontTemperature, AnsweredWithoutTouchingTheBoard) {
  BOARD_SESSION(rig, "");
  EXPECT_EQ(boardrig::values(rig.run(0x1d01)), std::vector<std::string>{"获取温度失败"});
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  // The message is evaluated only when the check fails, so records()[0] is never taken from an
  // empty log.
  EXPECT_TRUE(log.records().empty()) << log.records()[0].line;
}

}  // namespace

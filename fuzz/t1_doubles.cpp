/*
 * Replaces the board tests with functions that touch no device. Each goes through record(), which
 * appends a T1Call to the log behind t1_calls() and then sends one result document for its code.
 * The log keeps growing until t1_calls_clear(), so a fuzzer clears it before each request it wants
 * to judge alone.
 */
#include "t1_doubles.h"

#include "board_test.h"
#include "rigtestd.h"
#include "util.h"

// The static is built on first use, and callers get a reference to this one log, not a copy.
std::vector<T1Call>& t1_calls() {
  static std::vector<T1Call> calls;
  return calls;
}

void t1_calls_clear() { t1_calls().clear(); }

namespace {

// A null arg is logged as empty text, because a std::string must not be built from a null pointer.
void record(const char* what, int code, int param = 0, const char* arg = "") {
  t1_calls().push_back(T1Call{what, code, param, arg ? arg : ""});
  // Every real test ends by reporting exactly once.
  generate_and_send_xml_result(code, 1);
}

}  // namespace

gpio_pin_tab g_gpio_sets;
int gpio_pin_cfg(void) { return 0; }

#define T1_DOUBLE(fn, code) \
  void fn(void) { record(#fn, code); }

T1_DOUBLE(alarm_test_1i1o, T1_TESTCODE_ARLARM_ONE)
T1_DOUBLE(alarm_test_2i2o, T1_TESTCODE_ARLARM_TWO)
T1_DOUBLE(rs485_test, T1_TESTCODE_RS485)
T1_DOUBLE(sd_card_test, T1_TESTCODE_SD)
T1_DOUBLE(rtc_test, T1_TESTCODE_RTC)
T1_DOUBLE(ircut_test_box, T1_TESTCODE_GUN_LR)
T1_DOUBLE(ircut_test_l_box, T1_TESTCODE_GUN_L)
T1_DOUBLE(ircut_test_r_box, T1_TESTCODE_GUN_R)
T1_DOUBLE(ircut_test_dome, T1_TESTCODE_DOME_LR)
T1_DOUBLE(ircut_test_l_dome, T1_TESTCODE_DOME_L)
T1_DOUBLE(ircut_test_r_dome, T1_TESTCODE_DOME_R)
T1_DOUBLE(manual_reset_test, T1_TESTCODE_MANUAL_RESET)
T1_DOUBLE(test_abfButton, T1_TC_TEST_ABF_KEY)
T1_DOUBLE(turnon_sensor_heater, T1_TC_OPEN_FRONT_HEATER)
T1_DOUBLE(turnoff_sensor_heater, T1_TC_CLOSE_FRONT_HEATER)
T1_DOUBLE(test_turnon_boardheater, T1_TC_OPEN_MAINB_HEATER)
T1_DOUBLE(test_turnoff_boardheater, T1_TC_CLOSE_MAINB_HEATER)
T1_DOUBLE(test_turnon_fan, T1_TC_OPEN_FAN)
T1_DOUBLE(test_turnoff_fan, T1_TC_CLOSE_FAN)
T1_DOUBLE(test_get_tem, T1_TC_GET_CURR_TEMP_MAIN)

void test_set_agingmode(int mode) { record("test_set_agingmode", T1_TC_TEST_SET_AGINGMODE, mode); }
void test_set_agingtime(int time) { record("test_set_agingtime", T1_TC_TEST_SET_AGINGTIME, time); }

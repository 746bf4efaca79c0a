#include "t1_doubles.h"

#include "board_test.h"
#include "rigtestd.h"
#include "util.h"

std::vector<T1Call>& t1_calls() {
  static std::vector<T1Call> calls;
  return calls;
}

void t1_calls_clear() { t1_calls().clear(); }

namespace {

// A test only measures: the dispatcher reports its result under the code of
// the row that ran it, so the double knows no code.
int record(const char* what, int param = 0) {
  t1_calls().push_back(T1Call{what, T1_CALL_NO_CODE, param, ""});
  return 1;
}

}  // namespace

gpio_pin_tab g_gpio_sets;
int gpio_pin_cfg(void) { return 0; }

#define T1_DOUBLE(fn) \
  int fn(void) { return record(#fn); }

T1_DOUBLE(alarm_test_1i1o)
T1_DOUBLE(alarm_test_2i2o)
T1_DOUBLE(rs485_test)
T1_DOUBLE(sd_card_test)
void sd_card_test_finished(void) {}
T1_DOUBLE(rtc_test)
T1_DOUBLE(ircut_test_box)
T1_DOUBLE(ircut_test_dome)
T1_DOUBLE(ircut_test_left)
T1_DOUBLE(ircut_test_right)
T1_DOUBLE(manual_reset_test)
T1_DOUBLE(test_abfButton)
T1_DOUBLE(turnon_sensor_heater)
T1_DOUBLE(turnoff_sensor_heater)
T1_DOUBLE(test_turnon_boardheater)
T1_DOUBLE(test_turnoff_boardheater)
T1_DOUBLE(test_turnon_fan)
T1_DOUBLE(test_turnoff_fan)
T1_DOUBLE(test_get_tem)

int test_set_agingmode(int mode) { return record("test_set_agingmode", mode); }
int test_set_agingtime(int time) { return record("test_set_agingtime", time); }

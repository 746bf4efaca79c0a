// Stand-ins for the board tests until they land: every code answers the
// way an unsupported code does (result 0), so the tool sees a failed test
// rather than a pass. The temperature answers "could not be read" (-1),
// since 0 would read as a real 0 degrees. Weak, so a real test that lands
// beside this file takes over at once.
#include "board_test.h"
#include "rigtestd.h"
#include "util.h"

__attribute__((weak)) int gpio_pin_cfg(void) { return 0; }

__attribute__((weak)) void alarm_test_1i1o(void) { generate_and_send_xml_result(T1_TESTCODE_ARLARM_ONE, 0); }
__attribute__((weak)) void alarm_test_2i2o(void) { generate_and_send_xml_result(T1_TESTCODE_ARLARM_TWO, 0); }
__attribute__((weak)) void rs485_test(void) { generate_and_send_xml_result(T1_TESTCODE_RS485, 0); }
__attribute__((weak)) void sd_card_test(void) { generate_and_send_xml_result(T1_TESTCODE_SD, 0); }
__attribute__((weak)) void rtc_test(void) { generate_and_send_xml_result(T1_TESTCODE_RTC, 0); }
__attribute__((weak)) void ircut_test_box(void) { generate_and_send_xml_result(T1_TESTCODE_GUN_LR, 0); }
__attribute__((weak)) void ircut_test_l_box(void) { generate_and_send_xml_result(T1_TESTCODE_GUN_L, 0); }
__attribute__((weak)) void ircut_test_r_box(void) { generate_and_send_xml_result(T1_TESTCODE_GUN_R, 0); }
__attribute__((weak)) void ircut_test_dome(void) { generate_and_send_xml_result(T1_TESTCODE_DOME_LR, 0); }
__attribute__((weak)) void ircut_test_l_dome(void) { generate_and_send_xml_result(T1_TESTCODE_DOME_L, 0); }
__attribute__((weak)) void ircut_test_r_dome(void) { generate_and_send_xml_result(T1_TESTCODE_DOME_R, 0); }
__attribute__((weak)) void manual_reset_test(void) { generate_and_send_xml_result(T1_TESTCODE_MANUAL_RESET, 0); }
__attribute__((weak)) void test_abfButton(void) { generate_and_send_xml_result(T1_TC_TEST_ABF_KEY, 0); }
__attribute__((weak)) void test_get_tem(void) { generate_and_send_xml_result(T1_TC_GET_CURR_TEMP_MAIN, -1); }
__attribute__((weak)) void turnon_sensor_heater(void) { generate_and_send_xml_result(T1_TC_OPEN_FRONT_HEATER, 0); }
__attribute__((weak)) void turnoff_sensor_heater(void) { generate_and_send_xml_result(T1_TC_CLOSE_FRONT_HEATER, 0); }
__attribute__((weak)) void test_turnon_boardheater(void) { generate_and_send_xml_result(T1_TC_OPEN_MAINB_HEATER, 0); }
__attribute__((weak)) void test_turnoff_boardheater(void) { generate_and_send_xml_result(T1_TC_CLOSE_MAINB_HEATER, 0); }
__attribute__((weak)) void test_turnon_fan(void) { generate_and_send_xml_result(T1_TC_OPEN_FAN, 0); }
__attribute__((weak)) void test_turnoff_fan(void) { generate_and_send_xml_result(T1_TC_CLOSE_FAN, 0); }
__attribute__((weak)) void test_set_agingmode(int) { generate_and_send_xml_result(T1_TC_TEST_SET_AGINGMODE, 0); }
__attribute__((weak)) void test_set_agingtime(int) { generate_and_send_xml_result(T1_TC_TEST_SET_AGINGTIME, 0); }

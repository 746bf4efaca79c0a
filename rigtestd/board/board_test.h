// The board tests the dispatcher runs. Each drives its devices, prints its
// operator messages and reports exactly one result document through
// generate_and_send_xml_result.
#pragma once

// Alarm I/O loopback, one or two channels.
void alarm_test_1i1o(void);
void alarm_test_2i2o(void);

// RS485 loopback against the Pelco-P fixture; borrows the port from the main
// application and hands it back on every path.
void rs485_test(void);

// SD card write/read-back and real-time clock.
void sd_card_test(void);
void rtc_test(void);

// IR-cut filter moves requested from the main application: box and dome
// camera, both ways, left (day) only, right (night) only.
void ircut_test_box(void);
void ircut_test_l_box(void);
void ircut_test_r_box(void);
void ircut_test_dome(void);
void ircut_test_l_dome(void);
void ircut_test_r_dome(void);

// Keys the operator presses while the test runs.
void manual_reset_test(void);
void test_abfButton(void);

// Heaters and fan switched through the MCU, and the main-board temperature.
void turnon_sensor_heater(void);
void turnoff_sensor_heater(void);
void test_turnon_boardheater(void);
void test_turnoff_boardheater(void);
void test_turnon_fan(void);
void test_turnoff_fan(void);
void test_get_tem(void);

// Aging program of the main application.
void test_set_agingmode(int mode);
void test_set_agingtime(int time);

// The board tests the dispatcher runs. Each drives its devices, prints its
// operator messages and returns its result; the dispatcher reports it
// exactly once through generate_and_send_xml_result, under the code of the
// catalogue row that named the test (rigtestd/catalogue/t1_codes.tab, which
// also generates these declarations).
//
// alarm_test_1i1o, alarm_test_2i2o: alarm I/O loopback, one or two channels.
// rs485_test: loopback against the Pelco-P fixture; borrows the port from the
//   main application and hands it back on every path.
// sd_card_test, rtc_test: SD card write/read-back, real-time clock.
// ircut_test_box, ircut_test_dome, ircut_test_left, ircut_test_right: IR-cut
//   filter moves requested from the main application, both ways (the box
//   camera pausing between them) or one.
// manual_reset_test, test_abfButton: keys the operator presses meanwhile.
// turnon_/turnoff_sensor_heater, test_turnon_/test_turnoff_boardheater,
//   test_turnon_/test_turnoff_fan, test_get_tem: through the MCU.
// test_set_agingmode, test_set_agingtime: the main application's aging
//   program, given the request's parameter.
#pragma once

#include "t1_tests.h"

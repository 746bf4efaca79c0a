// The dispatcher: one request document in, one action out.
#include <stdio.h>

#include <string>

#include "board_test.h"
#include "dispatch.h"
#include "markup.h"
#include "rigtestd.h"

namespace {

const T1_DISPATCH_ROW kDispatch[] = {
    {T1_TESTCODE_ARLARM_ONE, "T1_TESTCODE_ARLARM_ONE", T1_ACT_TEST, alarm_test_1i1o, nullptr},
    {T1_TESTCODE_ARLARM_TWO, "T1_TESTCODE_ARLARM_TWO", T1_ACT_TEST, alarm_test_2i2o, nullptr},
    {T1_TESTCODE_RS485, "T1_TESTCODE_RS485", T1_ACT_TEST, rs485_test, nullptr},
    {T1_TESTCODE_RTC, "T1_TESTCODE_RTC", T1_ACT_TEST, rtc_test, nullptr},
    {T1_TESTCODE_GUN_LR, "T1_TESTCODE_GUN_LR", T1_ACT_TEST, ircut_test_box, nullptr},
    {T1_TESTCODE_GUN_L, "T1_TESTCODE_GUN_L", T1_ACT_TEST, ircut_test_l_box, nullptr},
    {T1_TESTCODE_GUN_R, "T1_TESTCODE_GUN_R", T1_ACT_TEST, ircut_test_r_box, nullptr},
    {T1_TESTCODE_DOME_LR, "T1_TESTCODE_DOME_LR", T1_ACT_TEST, ircut_test_dome, nullptr},
    {T1_TESTCODE_DOME_L, "T1_TESTCODE_DOME_L", T1_ACT_TEST, ircut_test_l_dome, nullptr},
    {T1_TESTCODE_DOME_R, "T1_TESTCODE_DOME_R", T1_ACT_TEST, ircut_test_r_dome, nullptr},
    // Sensor reset has a name in the log but no test on this board.
    {T1_TESTCODE_RESET, "T1_TESTCODE_RESET", T1_ACT_UNSUPPORTED, nullptr, nullptr},
    {T1_TESTCODE_MANUAL_RESET, "T1_TESTCODE_MANUAL_RESET", T1_ACT_TEST, manual_reset_test, nullptr},
    {T1_TESTCODE_SD, "T1_TESTCODE_SD", T1_ACT_TEST, sd_card_test, nullptr},
    {T1_TC_LENS_CRV_VERIFY_INIT, "T1_TC_LENS_CRV_VERIFY_INIT", T1_ACT_ORVISTO, nullptr, "0"},
    {T1_TC_LENS_CRV_VERIFY_SAVE, "T1_TC_LENS_CRV_VERIFY_SAVE", T1_ACT_ORVISTO, nullptr, "4"},
    {T1_TC_LENS_CRV_VERIFY_FAR, "T1_TC_LENS_CRV_VERIFY_FAR", T1_ACT_ORVISTO, nullptr, "2"},
    {T1_TC_LENS_CRV_VERIFY_1P5, "T1_TC_LENS_CRV_VERIFY_1P5", T1_ACT_ORVISTO, nullptr, "3"},
    {T1_TC_LENS_CRV_FOCUS_CHECK, "T1_TC_LENS_CRV_FOCUS_CHECK", T1_ACT_ORVISTO, nullptr, "1"},
    // The front-end board has no sensor this program can read.
    {T1_TC_GET_CURR_TEMP_FRONT, "T1_TC_GET_CURR_TEMP_FRONT", T1_ACT_TEMP_UNREADABLE, nullptr, nullptr},
    {T1_TC_GET_CURR_TEMP_MAIN, "T1_TC_GET_CURR_TEMP_MAIN", T1_ACT_TEST, test_get_tem, nullptr},
    {T1_TC_OPEN_FRONT_HEATER, "T1_TC_OPEN_FRONT_HEATER", T1_ACT_TEST, turnon_sensor_heater, nullptr},
    {T1_TC_CLOSE_FRONT_HEATER, "T1_TC_CLOSE_FRONT_HEATER", T1_ACT_TEST, turnoff_sensor_heater, nullptr},
    {T1_TC_OPEN_MAINB_HEATER, "T1_TC_OPEN_MAINB_HEATER", T1_ACT_TEST, test_turnon_boardheater, nullptr},
    {T1_TC_CLOSE_MAINB_HEATER, "T1_TC_CLOSE_MAINB_HEATER", T1_ACT_TEST, test_turnoff_boardheater, nullptr},
    {T1_TC_OPEN_FAN, "T1_TC_OPEN_FAN", T1_ACT_TEST, test_turnon_fan, nullptr},
    {T1_TC_CLOSE_FAN, "T1_TC_CLOSE_FAN", T1_ACT_TEST, test_turnoff_fan, nullptr},
    {T1_TC_TEST_ABF_KEY, "T1_TC_TEST_ABF_KEY", T1_ACT_TEST, test_abfButton, nullptr},
    {T1_TESTCODE_QUIT, "T1_TESTCODE_QUIT", T1_ACT_QUIT, nullptr, nullptr},
    {T1_TC_TEST_GET_AGINGMODE, "T1_TC_TEST_GET_AGINGMODE", T1_ACT_ORVISTO, nullptr, ""},
    {T1_TC_TEST_SET_AGINGMODE, "T1_TC_TEST_SET_AGINGMODE", T1_ACT_SET_AGINGMODE, nullptr, nullptr},
    {T1_TC_TEST_GET_AGINGTIME, "T1_TC_TEST_GET_AGINGTIME", T1_ACT_ORVISTO, nullptr, ""},
    {T1_TC_TEST_SET_AGINGTIME, "T1_TC_TEST_SET_AGINGTIME", T1_ACT_SET_AGINGTIME, nullptr, nullptr},
    // Remote and door-sensor learning and the WPS key have no test on this
    // board; the log shows them as "default".
};

const T1_DISPATCH_ROW kUnsupported = {0, nullptr, T1_ACT_UNSUPPORTED, nullptr, nullptr};

}  // namespace

const T1_DISPATCH_ROW* t1_find_dispatch_row(int iTestCode) {
  for (const T1_DISPATCH_ROW& row : kDispatch)
    if (row.iCode == iTestCode) return &row;
  return &kUnsupported;
}

void debug_info(int iTestCode) {
  const T1_DISPATCH_ROW* pRow = t1_find_dispatch_row(iTestCode);
  const char* pcName = pRow->pcLogName ? pRow->pcLogName : "default";
  // The box IR-cut line carries its name after the colour reset; it stays
  // that way because the line's log readers match these lines as text.
  if (iTestCode == T1_TESTCODE_GUN_LR)
    printf("\033[1;31;40m testcode:0x%x \033[0m %s \n", iTestCode, pcName);
  else
    printf("\033[1;31;40m testcode:0x%x %s \033[0m \n", iTestCode, pcName);
}

int process_client_operation(char* pcRecvBuf, int iLen) {
  if (!pcRecvBuf) return -1;
  if (iLen < 0) iLen = 0;
  if (iLen > T1_MAX_REQ_LEN) iLen = T1_MAX_REQ_LEN;

  CMarkupSTL stDoc;
  stDoc.SetDoc(pcRecvBuf, (size_t)iLen);

  int iTestCode = 0;
  int iParam = 0;
  if (stDoc.FindChildElem("TestCode")) iTestCode = t1_atoi(stDoc.GetChildData().c_str());
  if (stDoc.FindChildElem("Parameters")) {
    iParam = t1_atoi(stDoc.GetChildData().c_str());
    printf("get param info: %d.\n", iParam);
  }

  debug_info(iTestCode);

  const T1_DISPATCH_ROW* pRow = t1_find_dispatch_row(iTestCode);
  switch (pRow->eAction) {
    case T1_ACT_TEST: {
      void (*pfnTest)(void) = pRow->pfnTest;
      reset_g_iTimeCount();
      pfnTest();
      break;
    }
    case T1_ACT_ORVISTO:
      snd_cmd_to_orvisto_and_recv_result(iTestCode, pRow->pcOrvistoArg);
      reset_g_iTimeCount();
      break;
    case T1_ACT_SET_AGINGMODE:
      test_set_agingmode(iParam);
      reset_g_iTimeCount();
      break;
    case T1_ACT_SET_AGINGTIME:
      test_set_agingtime(iParam);
      reset_g_iTimeCount();
      break;
    case T1_ACT_TEMP_UNREADABLE:
      generate_and_send_xml_result(iTestCode, -1);
      reset_g_iTimeCount();
      break;
    case T1_ACT_QUIT:
      printf("recv quit command\n");
      return T1_OPERATION_QUIT;
    case T1_ACT_UNSUPPORTED:
      // No test ran, so the session's idle count goes on.
      generate_and_send_xml_result(iTestCode, 0);
      break;
  }
  return 0;
}

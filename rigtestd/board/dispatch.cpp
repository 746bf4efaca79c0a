// The dispatcher: one request document in, one action out.
#include <stdio.h>

#include <string>

#include "board_test.h"
#include "dispatch.h"
#include "markup.h"
#include "rigtestd.h"

namespace {

// A lens-curve step drives the focus and zoom motors over their whole
// travel, searching and verifying as it goes; that takes tens of seconds on
// a working lens, so it gets five minutes, several times that, while a dead
// main application still costs the line no more. The aging values are
// answered at once and get a minute.
const T1_ORVISTO_ASK kLensCurve = {ORVISTO_FC_LENS_CURVE, T1_REPLY_VERDICT, 300000};
const T1_ORVISTO_ASK kAgingMode = {ORVISTO_FC_GET_AGINGMODE, T1_REPLY_NUMBER, 60000};
const T1_ORVISTO_ASK kAgingTime = {ORVISTO_FC_GET_AGINGTIME, T1_REPLY_NUMBER, 60000};
const T1_ORVISTO_ASK kNoAsk = {0, T1_REPLY_VERDICT, 0};

// A row whose log line names the code: the name is the constant's own,
// written once.
#define T1_ROW(code, action, test, display, value) \
  { code, #code, action, test, nullptr, kNoAsk, display, value }
#define T1_TEST_ROW(code, test, display) T1_ROW(code, T1_ACT_TEST, test, display, T1_VALUE_PASS_FAIL)
#define T1_ORVISTO_ROW(code, ask, arg, display, value) \
  { code, #code, T1_ACT_ORVISTO, nullptr, arg, ask, display, value }
#define T1_LENS_ROW(code, arg, display) T1_ORVISTO_ROW(code, kLensCurve, arg, display, T1_VALUE_PASS_FAIL)
// Codes without a test on this board whose log line shows "default".
#define T1_DEFAULT_ROW(code, display, value) \
  { code, nullptr, T1_ACT_UNSUPPORTED, nullptr, nullptr, kNoAsk, display, value }

const T1_DISPATCH_ROW kDispatch[] = {
    T1_TEST_ROW(T1_TESTCODE_ARLARM_ONE, alarm_test_1i1o, "测试报警量"),
    T1_TEST_ROW(T1_TESTCODE_ARLARM_TWO, alarm_test_2i2o, "测试报警量(二进二出)"),
    T1_TEST_ROW(T1_TESTCODE_RS485, rs485_test, "测试485"),
    T1_TEST_ROW(T1_TESTCODE_RTC, rtc_test, "测试RTC时钟"),
    T1_TEST_ROW(T1_TESTCODE_GUN_LR, ircut_test_box, "测试枪机IRCUT左右"),
    T1_TEST_ROW(T1_TESTCODE_GUN_L, ircut_test_l_box, "测试枪机IRCUT左"),
    T1_TEST_ROW(T1_TESTCODE_GUN_R, ircut_test_r_box, "测试枪机IRCUT右"),
    T1_TEST_ROW(T1_TESTCODE_DOME_LR, ircut_test_dome, "测试半球IRCUT左右"),
    T1_TEST_ROW(T1_TESTCODE_DOME_L, ircut_test_l_dome, "测试半球IRCUT左"),
    T1_TEST_ROW(T1_TESTCODE_DOME_R, ircut_test_r_dome, "测试半球IRCUT右"),
    // Sensor reset has a name in the log but no test on this board.
    T1_ROW(T1_TESTCODE_RESET, T1_ACT_UNSUPPORTED, nullptr, "测试sensor reset", T1_VALUE_PASS_FAIL),
    T1_ROW(T1_TESTCODE_MANUAL_RESET, T1_ACT_TEST, manual_reset_test, "测试reset键", T1_VALUE_KEY_SAMPLES),
    T1_TEST_ROW(T1_TESTCODE_SD, sd_card_test, "测试SD"),
    // Remote and door-sensor learning have no test on this board.
    T1_DEFAULT_ROW(T1_TC_LEARN_REMOTE, "学习遥控器", T1_VALUE_PASS_FAIL),
    T1_DEFAULT_ROW(T1_TC_LEARN_DOOR_1, "学习无线门磁1", T1_VALUE_PASS_FAIL),
    T1_DEFAULT_ROW(T1_TC_LEARN_DOOR_2, "学习无线门磁2", T1_VALUE_PASS_FAIL),
    T1_DEFAULT_ROW(T1_TC_LEARN_DOOR_3, "学习无线门磁3", T1_VALUE_PASS_FAIL),
    T1_DEFAULT_ROW(T1_TC_LEARN_DOOR_4, "学习无线门磁4", T1_VALUE_PASS_FAIL),
    T1_DEFAULT_ROW(T1_TC_LEARN_DOOR_5, "学习无线门磁5", T1_VALUE_PASS_FAIL),
    T1_DEFAULT_ROW(T1_TC_LEARN_DOOR_6, "学习无线门磁6", T1_VALUE_PASS_FAIL),
    T1_DEFAULT_ROW(T1_TC_LEARN_DOOR_7, "学习无线门磁7", T1_VALUE_PASS_FAIL),
    T1_DEFAULT_ROW(T1_TC_LEARN_DOOR_8, "学习无线门磁8", T1_VALUE_PASS_FAIL),
    T1_LENS_ROW(T1_TC_LENS_CRV_VERIFY_INIT, "0", "镜头曲线矫正初始化"),
    T1_LENS_ROW(T1_TC_LENS_CRV_VERIFY_SAVE, "4", "保存曲线"),
    T1_LENS_ROW(T1_TC_LENS_CRV_VERIFY_FAR, "2", "无穷远镜头曲线矫正"),
    T1_LENS_ROW(T1_TC_LENS_CRV_VERIFY_1P5, "3", "1.5米镜头曲线矫正"),
    T1_LENS_ROW(T1_TC_LENS_CRV_FOCUS_CHECK, "1", "过程聚焦测试"),
    // The front-end board has no sensor this program can read.
    T1_ROW(T1_TC_GET_CURR_TEMP_FRONT, T1_ACT_TEMP_UNREADABLE, nullptr, "获取前端板温度",
           T1_VALUE_TEMPERATURE),
    T1_ROW(T1_TC_GET_CURR_TEMP_MAIN, T1_ACT_TEST, test_get_tem, "获取主板温度", T1_VALUE_TEMPERATURE),
    T1_TEST_ROW(T1_TC_OPEN_FRONT_HEATER, turnon_sensor_heater, "开启前端加热器"),
    T1_TEST_ROW(T1_TC_CLOSE_FRONT_HEATER, turnoff_sensor_heater, "关闭前端加热器"),
    T1_TEST_ROW(T1_TC_OPEN_MAINB_HEATER, test_turnon_boardheater, "开启主板加热器"),
    T1_TEST_ROW(T1_TC_CLOSE_MAINB_HEATER, test_turnoff_boardheater, "关闭主板加热器"),
    T1_TEST_ROW(T1_TC_OPEN_FAN, test_turnon_fan, "打开风扇"),
    T1_TEST_ROW(T1_TC_CLOSE_FAN, test_turnoff_fan, "关闭风扇"),
    // The WPS key has no test on this board; its answer still has the key
    // test's shape.
    T1_DEFAULT_ROW(T1_TC_TEST_WPS_KEY, "测试WPS键", T1_VALUE_KEY_SAMPLES),
    T1_TEST_ROW(T1_TC_TEST_ABF_KEY, test_abfButton, "测试ABF键"),
    T1_ROW(T1_TESTCODE_QUIT, T1_ACT_QUIT, nullptr, "不支持的测试项", T1_VALUE_PASS_FAIL),
    T1_ORVISTO_ROW(T1_TC_TEST_GET_AGINGMODE, kAgingMode, "", "获取老化模式", T1_VALUE_AGING_MODE),
    T1_ROW(T1_TC_TEST_SET_AGINGMODE, T1_ACT_SET_AGINGMODE, nullptr, "设置老化模式", T1_VALUE_PASS_FAIL),
    T1_ORVISTO_ROW(T1_TC_TEST_GET_AGINGTIME, kAgingTime, "", "获取老化时间", T1_VALUE_AGING_TIME),
    T1_ROW(T1_TC_TEST_SET_AGINGTIME, T1_ACT_SET_AGINGTIME, nullptr, "设置老化时间", T1_VALUE_PASS_FAIL),
};

#undef T1_ROW
#undef T1_TEST_ROW
#undef T1_ORVISTO_ROW
#undef T1_LENS_ROW
#undef T1_DEFAULT_ROW

const T1_DISPATCH_ROW kUnsupported = {0,       nullptr, T1_ACT_UNSUPPORTED, nullptr,
                                      nullptr, kNoAsk,  "不支持的测试项",   T1_VALUE_PASS_FAIL};

}  // namespace

const T1_DISPATCH_ROW* t1_find_dispatch_row(int iTestCode) {
  for (const T1_DISPATCH_ROW& row : kDispatch)
    if (row.iCode == iTestCode) return &row;
  return &kUnsupported;
}

const T1_ORVISTO_ASK* t1_find_orvisto_ask(int iTestCode) {
  const T1_DISPATCH_ROW* pRow = t1_find_dispatch_row(iTestCode);
  return pRow->eAction == T1_ACT_ORVISTO ? &pRow->stOrvisto : nullptr;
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

// Result documents: the one way any part of the server reports an outcome.
#include <stdio.h>

#include "markup.h"
#include "rigtestd.h"

namespace {

struct TestNameRow {
  int iCode;
  const char* pcName;
};

// Display names the line PC shows its operator.
const TestNameRow kTestNames[] = {
    {T1_TESTCODE_ARLARM_ONE, "测试报警量"},
    {T1_TESTCODE_ARLARM_TWO, "测试报警量(二进二出)"},
    {T1_TESTCODE_RS485, "测试485"},
    {T1_TESTCODE_RTC, "测试RTC时钟"},
    {T1_TESTCODE_GUN_LR, "测试枪机IRCUT左右"},
    {T1_TESTCODE_GUN_L, "测试枪机IRCUT左"},
    {T1_TESTCODE_GUN_R, "测试枪机IRCUT右"},
    {T1_TESTCODE_DOME_LR, "测试半球IRCUT左右"},
    {T1_TESTCODE_DOME_L, "测试半球IRCUT左"},
    {T1_TESTCODE_DOME_R, "测试半球IRCUT右"},
    {T1_TESTCODE_RESET, "测试sensor reset"},
    {T1_TESTCODE_MANUAL_RESET, "测试reset键"},
    {T1_TESTCODE_SD, "测试SD"},
    {T1_TC_LEARN_REMOTE, "学习遥控器"},
    {T1_TC_LEARN_DOOR_1, "学习无线门磁1"},
    {T1_TC_LEARN_DOOR_2, "学习无线门磁2"},
    {T1_TC_LEARN_DOOR_3, "学习无线门磁3"},
    {T1_TC_LEARN_DOOR_4, "学习无线门磁4"},
    {T1_TC_LEARN_DOOR_5, "学习无线门磁5"},
    {T1_TC_LEARN_DOOR_6, "学习无线门磁6"},
    {T1_TC_LEARN_DOOR_7, "学习无线门磁7"},
    {T1_TC_LEARN_DOOR_8, "学习无线门磁8"},
    {T1_TC_LENS_CRV_VERIFY_INIT, "镜头曲线矫正初始化"},
    {T1_TC_LENS_CRV_VERIFY_SAVE, "保存曲线"},
    {T1_TC_LENS_CRV_VERIFY_FAR, "无穷远镜头曲线矫正"},
    {T1_TC_LENS_CRV_VERIFY_1P5, "1.5米镜头曲线矫正"},
    {T1_TC_LENS_CRV_FOCUS_CHECK, "过程聚焦测试"},
    {T1_TC_GET_CURR_TEMP_FRONT, "获取前端板温度"},
    {T1_TC_GET_CURR_TEMP_MAIN, "获取主板温度"},
    {T1_TC_OPEN_FRONT_HEATER, "开启前端加热器"},
    {T1_TC_CLOSE_FRONT_HEATER, "关闭前端加热器"},
    {T1_TC_OPEN_MAINB_HEATER, "开启主板加热器"},
    {T1_TC_CLOSE_MAINB_HEATER, "关闭主板加热器"},
    {T1_TC_OPEN_FAN, "打开风扇"},
    {T1_TC_CLOSE_FAN, "关闭风扇"},
    {T1_TC_TEST_WPS_KEY, "测试WPS键"},
    {T1_TC_TEST_ABF_KEY, "测试ABF键"},
    {T1_TC_TEST_GET_AGINGMODE, "获取老化模式"},
    {T1_TC_TEST_SET_AGINGMODE, "设置老化模式"},
    {T1_TC_TEST_GET_AGINGTIME, "获取老化时间"},
    {T1_TC_TEST_SET_AGINGTIME, "设置老化时间"},
};

const char kUnsupportedName[] = "不支持的测试项";

}  // namespace

const char* t1_test_name(int test_cmd) {
  for (const TestNameRow& row : kTestNames)
    if (row.iCode == test_cmd) return row.pcName;
  return kUnsupportedName;
}

void set_temp_xml_result(CMarkupSTL* p_stT1Msg, int result) {
  if (!p_stT1Msg) {
    printf("invalid param, p_stT1Msg is NULL");
    return;
  }
  if (result == -1) {
    p_stT1Msg->AddChildElem("Value", "获取温度失败");
    return;
  }
  char acText[32];
  snprintf(acText, sizeof acText, "%d摄氏度", result);
  p_stT1Msg->AddChildElem("Value", acText);
}

void set_aging_xml_result(CMarkupSTL* p_stT1Msg, int test_cmd, int result) {
  if (!p_stT1Msg) {
    printf("invalid param, p_stT1Msg is NULL..\n");
    return;
  }
  if (test_cmd == T1_TC_TEST_GET_AGINGMODE) {
    const char* pcText;
    switch (result) {
      case 0: pcText = "取消老化"; break;
      case 1: pcText = "ICR老化"; break;
      case 2: pcText = "ABF老化"; break;
      case 3: pcText = "电子镜头老化"; break;
      case 4: pcText = "PT老化"; break;
      case 5: pcText = "PT和电子镜头老化"; break;
      case -1: pcText = "获取老化模式失败"; break;
      default: pcText = "未知老化模式"; break;
    }
    p_stT1Msg->AddChildElem("Value", pcText);
  } else if (test_cmd == T1_TC_TEST_GET_AGINGTIME) {
    if (result == -1)
      p_stT1Msg->AddChildElem("Value", "获取老化时间失败");
    else
      p_stT1Msg->AddChildElem("Value", result);
  }
}

void t1_build_xml_result(CMarkupSTL* pDoc, int test_cmd, int result) {
  pDoc->SetDoc("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n");
  pDoc->AddElem("TestItem");
  pDoc->AddChildElem("TestCode", test_cmd);
  pDoc->AddChildElem("TestName", t1_test_name(test_cmd));
  pDoc->AddChildElem("Result");
  pDoc->IntoElem();
  pDoc->AddChildElem("ResultItem");
  pDoc->IntoElem();
  pDoc->AddChildElem("Name", "测试结果");

  switch (test_cmd) {
    case T1_TESTCODE_MANUAL_RESET:
    case T1_TC_TEST_WPS_KEY:
      // Bits 1 to 5 are the five samples of the key; bit 0 (a clean run)
      // is not shown.
      for (int bit = 1; bit <= 5; ++bit)
        pDoc->AddChildElem("Value", ((result >> bit) & 1) ? "1" : "0");
      break;
    case T1_TC_GET_CURR_TEMP_FRONT:
    case T1_TC_GET_CURR_TEMP_MAIN:
      set_temp_xml_result(pDoc, result);
      break;
    case T1_TC_TEST_GET_AGINGMODE:
    case T1_TC_TEST_GET_AGINGTIME:
      set_aging_xml_result(pDoc, test_cmd, result);
      break;
    default:
      pDoc->AddChildElem("Value", result ? "Pass" : "Fail");
      break;
  }
  pDoc->AddChildElem("Description");
}

void generate_and_send_xml_result(int test_cmd, int result) {
  CMarkupSTL stDoc;
  t1_build_xml_result(&stDoc, test_cmd, result);
  // A failed send has nowhere to be reported: the tool is gone.
  (void)tcp_send_xml_msg(&stDoc);
}

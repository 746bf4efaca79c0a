// Result documents: the one way any part of the server reports an outcome.
#include <stdio.h>

#include "markup.h"
#include "rigtestd.h"
#include "t1_catalogue.h"

// Display names and value shapes are kept in the row of each code, beside
// its action.
const char* t1_test_name(int test_cmd) { return t1_find_code_row(test_cmd)->pcTestName; }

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
  T1_VALUE_ENUM eValue = t1_find_code_row(test_cmd)->eValue;
  if (eValue == T1_VALUE_AGING_MODE) {
    const char* pcText;
    switch (result) {
      case 0:
        pcText = "取消老化";
        break;
      case 1:
        pcText = "ICR老化";
        break;
      case 2:
        pcText = "ABF老化";
        break;
      case 3:
        pcText = "电子镜头老化";
        break;
      case 4:
        pcText = "PT老化";
        break;
      case 5:
        pcText = "PT和电子镜头老化";
        break;
      case -1:
        pcText = "获取老化模式失败";
        break;
      default:
        pcText = "未知老化模式";
        break;
    }
    p_stT1Msg->AddChildElem("Value", pcText);
  } else if (eValue == T1_VALUE_AGING_TIME) {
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

  switch (t1_find_code_row(test_cmd)->eValue) {
    case T1_VALUE_KEY_SAMPLES:
      // Bits 1 to 5 are the five samples of the key; bit 0 (a clean run)
      // is not shown.
      for (int bit = 1; bit <= 5; ++bit) pDoc->AddChildElem("Value", ((result >> bit) & 1) ? "1" : "0");
      break;
    case T1_VALUE_TEMPERATURE:
      set_temp_xml_result(pDoc, result);
      break;
    case T1_VALUE_AGING_MODE:
    case T1_VALUE_AGING_TIME:
      set_aging_xml_result(pDoc, test_cmd, result);
      break;
    case T1_VALUE_PASS_FAIL:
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

// The dispatcher: one request document in, one action of the code's
// catalogue row out.
#include <stdio.h>

#include <string>

#include "markup.h"
#include "rigtestd.h"
#include "t1_catalogue.h"

void debug_info(int iTestCode) {
  const T1_CODE_ROW* pRow = t1_find_code_row(iTestCode);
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

  const T1_CODE_ROW* pRow = t1_find_code_row(iTestCode);
  switch (pRow->eAction) {
    case T1_ACT_TEST:
      reset_g_iTimeCount();
      generate_and_send_xml_result(iTestCode, pRow->pfnTest());
      if (pRow->pfnAfterReport) pRow->pfnAfterReport();
      break;
    case T1_ACT_PARAM_TEST:
      generate_and_send_xml_result(iTestCode, pRow->pfnParamTest(iParam));
      if (pRow->pfnAfterReport) pRow->pfnAfterReport();
      reset_g_iTimeCount();
      break;
    case T1_ACT_ORVISTO:
      snd_cmd_to_orvisto_and_recv_result(iTestCode, pRow->pcOrvistoArg);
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

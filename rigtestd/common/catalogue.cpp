// Looking codes up in the generated catalogue.
#include "t1_catalogue.h"

namespace {

const T1_CODE_ROW kUnsupported = {
    0,       nullptr, T1_ACT_UNSUPPORTED,       nullptr,          nullptr,
    nullptr, nullptr, {0, T1_REPLY_VERDICT, 0}, "不支持的测试项", T1_VALUE_PASS_FAIL};

}  // namespace

const T1_CODE_ROW* t1_find_code_row(int iTestCode) {
  int iCount = 0;
  const T1_CODE_ROW* pRows = t1_code_rows(&iCount);
  for (int i = 0; i < iCount; ++i)
    if (pRows[i].iCode == iTestCode) return &pRows[i];
  return &kUnsupported;
}

const T1_ORVISTO_ASK* t1_find_orvisto_ask(int iTestCode) {
  const T1_CODE_ROW* pRow = t1_find_code_row(iTestCode);
  return pRow->eAction == T1_ACT_ORVISTO ? &pRow->stOrvisto : nullptr;
}

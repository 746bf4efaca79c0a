// One request document, as the tool may send it, through the document class
// and the dispatcher: whatever the bytes, exactly one well-formed answer
// (none for the quit code), the test the code names started at most once,
// and the idle count cleared only for codes that ran something.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "t1_catalogue.h"
#include "rigtestd.h"
#include "t1_doubles.h"
#include "t1_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  t1_fuzz_quiet_stdout();
  static int tool = t1_fuzz_connect();

  // The receive buffer of the session: the request and its terminator.
  char acRecvBuf[T1_MAX_REQ_LEN + 1];
  memset(acRecvBuf, 0, sizeof acRecvBuf);
  if (size > T1_MAX_REQ_LEN) size = T1_MAX_REQ_LEN;
  memcpy(acRecvBuf, data, size);

  t1_calls_clear();
  g_iTimeCount = 7;
  int r = process_client_operation(acRecvBuf, (int)size);
  std::vector<std::string> docs = t1_fuzz_drain(tool);
  const std::vector<T1Call>& calls = t1_calls();

  if (r == T1_OPERATION_QUIT) {
    if (!docs.empty() || !calls.empty()) abort();
    return 0;
  }
  if (r != 0 || docs.size() != 1 || calls.size() > 1) abort();

  int code = t1_fuzz_doc_code(docs[0]);
  const T1_CODE_ROW* row = t1_find_code_row(code);
  if (row->eAction == T1_ACT_QUIT) abort();
  bool ran = row->eAction != T1_ACT_UNSUPPORTED;
  if (g_iTimeCount != (ran ? 0 : 7)) abort();
  bool started =
      row->eAction == T1_ACT_TEST || row->eAction == T1_ACT_ORVISTO || row->eAction == T1_ACT_PARAM_TEST;
  if (started != (calls.size() == 1)) abort();
  if (started && row->eAction == T1_ACT_ORVISTO) {
    if (calls[0].code != code || calls[0].arg != row->pcOrvistoArg) abort();
  } else if (started && calls[0].code != T1_CALL_NO_CODE) {
    abort();
  }
  return 0;
}

// The table of test codes: one row per code with everything about it, the
// dispatcher's action, the name of the log line, the display name of the
// result document and the shape of its value.
#ifndef RIGTESTD_DISPATCH_H
#define RIGTESTD_DISPATCH_H

#include "rigtestd.h"

typedef enum {
  T1_ACT_TEST,             // run pfnTest, after clearing the idle count
  T1_ACT_ORVISTO,          // ask the main application: stOrvisto, pcOrvistoArg
  T1_ACT_SET_AGINGMODE,    // test_set_agingmode with the request's parameter
  T1_ACT_SET_AGINGTIME,    // test_set_agingtime with the request's parameter
  T1_ACT_TEMP_UNREADABLE,  // answer "could not read the temperature" at once
  T1_ACT_QUIT,             // end the session, no document
  T1_ACT_UNSUPPORTED,      // answer result 0, idle count left as it is
} T1_ACTION_ENUM;

// How the result integer of a code reads in the document's Value elements.
typedef enum {
  T1_VALUE_PASS_FAIL,    // "Pass" for nonzero, "Fail" for 0
  T1_VALUE_KEY_SAMPLES,  // bits 1 to 5, five values "1" or "0"
  T1_VALUE_TEMPERATURE,  // degrees Celsius; -1 the failure text
  T1_VALUE_AGING_MODE,   // the mode's name; -1 the failure text
  T1_VALUE_AGING_TIME,   // the time; -1 the failure text
} T1_VALUE_ENUM;

typedef struct {
  int iCode;
  const char* pcLogName;  // name in the log line; null prints "default"
  T1_ACTION_ENUM eAction;
  void (*pfnTest)(void);
  const char* pcOrvistoArg;
  T1_ORVISTO_ASK stOrvisto;  // its request and reply bound, for T1_ACT_ORVISTO
  const char* pcTestName;    // TestName of the result document
  T1_VALUE_ENUM eValue;
} T1_DISPATCH_ROW;

// The row for a code; codes without one get the unsupported row, whose
// display name is that of an unsupported test item.
const T1_DISPATCH_ROW* t1_find_dispatch_row(int iTestCode);
// What the code asks of the main application, or null when it asks nothing.
const T1_ORVISTO_ASK* t1_find_orvisto_ask(int iTestCode);

#endif

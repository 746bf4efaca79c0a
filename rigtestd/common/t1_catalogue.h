// The catalogue of test codes as the server reads it: one row per code with
// everything about it, the dispatcher's action, the name of the log line,
// the display name of the result document and the shape of its value. The
// rows are generated from rigtestd/catalogue/t1_codes.tab.
#ifndef RIGTESTD_T1_CATALOGUE_H
#define RIGTESTD_T1_CATALOGUE_H

#include "rigtestd.h"

typedef enum {
  T1_ACT_TEST,             // clear the idle count, run pfnTest, report its result
  T1_ACT_PARAM_TEST,       // run pfnParamTest with the request's parameter, report, clear the count
  T1_ACT_ORVISTO,          // ask the main application: stOrvisto, pcOrvistoArg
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
  int (*pfnTest)(void);          // T1_ACT_TEST: measures, returns the result
  int (*pfnParamTest)(int);      // T1_ACT_PARAM_TEST: the same, given the parameter
  void (*pfnAfterReport)(void);  // either: what the test prints after its report, or null
  const char* pcOrvistoArg;      // T1_ACT_ORVISTO: the argument text
  T1_ORVISTO_ASK stOrvisto;      // T1_ACT_ORVISTO: its request and reply bound
  const char* pcTestName;        // TestName of the result document
  T1_VALUE_ENUM eValue;
} T1_CODE_ROW;

// The generated rows, in the catalogue's order.
const T1_CODE_ROW* t1_code_rows(int* piCount);
// The row for a code; codes without one get the unsupported row, whose
// display name is that of an unsupported test item.
const T1_CODE_ROW* t1_find_code_row(int iTestCode);
// What the code asks of the main application, or null when it asks nothing.
const T1_ORVISTO_ASK* t1_find_orvisto_ask(int iTestCode);

#endif

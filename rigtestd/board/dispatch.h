// The dispatcher's table of test codes.
#ifndef RIGTESTD_DISPATCH_H
#define RIGTESTD_DISPATCH_H

typedef enum {
  T1_ACT_TEST,             // run pfnTest, after clearing the idle count
  T1_ACT_ORVISTO,          // ask the main application with pcOrvistoArg
  T1_ACT_SET_AGINGMODE,    // test_set_agingmode with the request's parameter
  T1_ACT_SET_AGINGTIME,    // test_set_agingtime with the request's parameter
  T1_ACT_TEMP_UNREADABLE,  // answer "could not read the temperature" at once
  T1_ACT_QUIT,             // end the session, no document
  T1_ACT_UNSUPPORTED,      // answer result 0, idle count left as it is
} T1_ACTION_ENUM;

typedef struct {
  int iCode;
  const char* pcLogName;  // name in the log line; null prints "default"
  T1_ACTION_ENUM eAction;
  void (*pfnTest)(void);
  const char* pcOrvistoArg;
} T1_DISPATCH_ROW;

// The row for a code; codes without one get the unsupported row.
const T1_DISPATCH_ROW* t1_find_dispatch_row(int iTestCode);

#endif

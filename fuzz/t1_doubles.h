// Recording stand-ins for everything the dispatcher can start on the board
// or at the main application, for the fuzz builds only: the fuzzers drive
// the real framing and dispatch code, and these doubles answer the way a
// real test does (a result; the main application's request also its one
// document) while keeping a log of what was asked for, so the harness can
// check it.
#pragma once

#include <string>
#include <vector>

struct T1Call {
  std::string what;  // test function name, or "orvisto"
  int code;          // test code it reports for; T1_CALL_NO_CODE for a test
  int param;         // aging value, or 0
  std::string arg;   // argument text sent to the main application
};

// Board tests are given no code: the dispatcher reports for them.
enum { T1_CALL_NO_CODE = -1 };

// Calls since the last t1_calls_clear().
std::vector<T1Call>& t1_calls();
void t1_calls_clear();

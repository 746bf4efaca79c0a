#include "t1_doubles.h"

#include "board_test.h"
#include "rigtestd.h"
#include "util.h"

// The static is built on first use, and callers get a reference to this one log, not a copy.
std::vector<T1Call>& t1_calls() {
  static std::vector<T1Call> calls;
  return calls;
}

void t1_calls_clear() { t1_calls().clear(); }

namespace {

// A test only measures: the dispatcher reports its result under the code of
// the row that ran it, so the double knows no code.
int record(const char* what, int param = 0) {
  t1_calls().push_back(T1Call{what, T1_CALL_NO_CODE, param, ""});
  return 1;
}

}  // namespace

gpio_pin_tab g_gpio_sets;
int gpio_pin_cfg(void) { return 0; }

// One double for every test the catalogue names, so a new code needs none
// written here.
#define T1_DOUBLE(fn) \
  int fn(void) { return record(#fn); }
#define T1_PARAM_DOUBLE(fn) \
  int fn(int param) { return record(#fn, param); }
#define T1_AFTER_DOUBLE(fn) \
  void fn(void) {}

T1_FOR_EACH_TEST(T1_DOUBLE)
T1_FOR_EACH_PARAM_TEST(T1_PARAM_DOUBLE)
T1_FOR_EACH_AFTER_REPORT(T1_AFTER_DOUBLE)

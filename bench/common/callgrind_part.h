// Instruction counts of measured parts under callgrind, for the benchmarks
// that bench/dewarp_views/callgrind drives: collection is off outside the
// parts (the script starts callgrind with --collect-atstart=no), and each
// part ends in a dump named after it, which the script reads back.
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define HAVE_CALLGRIND 1
#else
#define HAVE_CALLGRIND 0
#endif

#include <cstdio>
#include <string>

namespace bench {

// 0 when the counts can be taken; else says why not (not under callgrind:
// run_with names the script to start instead) and returns the exit status.
inline int callgrind_missing(const char* run_with) {
#if HAVE_CALLGRIND
  if (RUNNING_ON_VALGRIND) return 0;
  std::fprintf(stderr, "--instructions counts under callgrind: run %s\n", run_with);
#else
  (void)run_with;
  std::fprintf(stderr, "built without valgrind's callgrind.h (scripts/setup installs valgrind)\n");
#endif
  return 2;
}

// Counts fn() alone and dumps its counts as the part `name`.
template <typename Fn>
void counted_part(const std::string& name, Fn&& fn) {
#if HAVE_CALLGRIND
  CALLGRIND_TOGGLE_COLLECT;
  fn();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name.c_str());
#else
  (void)name;
  fn();
#endif
}

}  // namespace bench

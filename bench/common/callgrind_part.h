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

#include <string>

namespace bench {

#if HAVE_CALLGRIND
// Counts fn() alone and dumps its counts as the part `name`.
template <typename Fn>
void counted_part(const std::string& name, Fn&& fn) {
  CALLGRIND_TOGGLE_COLLECT;
  fn();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name.c_str());
}
#endif

}  // namespace bench

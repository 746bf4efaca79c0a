// Small system helpers shared inside rigtestd: the monotonic clock, the
// big-endian word of the command requests, socket time-outs, and a holder
// that closes a descriptor on every way out of a scope.
#ifndef RIGTESTD_SYS_HELPERS_H
#define RIGTESTD_SYS_HELPERS_H

#include <stdint.h>

// Milliseconds of a clock that never steps: bounds and deadlines are
// measured on it, whatever happens to the wall clock.
long long t1_monotonic_ms(void);

#endif

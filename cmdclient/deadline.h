// Waiting on a descriptor until a deadline of the monotonic clock: the one
// wait of the firmware programs' framing, serial and command-socket reads.
#pragma once

// Milliseconds of a clock that never steps: bounds and deadlines are
// measured on it, whatever happens to the wall clock.
long long monotonic_ms(void);

enum WaitResult {
  WAIT_READY,      // the events (or a hang-up or error) are there
  WAIT_TIMED_OUT,  // the deadline passed first, or had passed already
  WAIT_FAILED,     // the wait itself failed; errno says why
};

// Waits for events (POLLIN, POLLOUT) on fd until deadline (monotonic_ms).
// A signal does not cut the wait short: it resumes with what is left. Once
// the deadline has passed it still looks once without waiting, so bytes
// that arrived by then count (a serial answer read piece by piece may use up
// its time on the pieces before). A loop that reads for as long as data
// comes must therefore stop at the deadline itself (cmd_read does). poll
// rather than select: a descriptor number above FD_SETSIZE must not overrun
// an fd_set.
WaitResult wait_until(int fd, short events, long long deadline);

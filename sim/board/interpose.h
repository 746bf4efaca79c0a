// What the preload library's entry points share across their files: the
// devices (interpose_devices.cpp), the clock (interpose_clock.cpp) and the
// tracking of local peers and processes that decides whose waits the board
// clock may skip (interpose_peers.cpp).
#pragma once

#include <poll.h>
#include <stddef.h>
#include <stdint.h>

// The C library's own allocator, beneath the malloc the scenario can refuse.
extern "C" void* __libc_malloc(size_t);

namespace simboard {

// A poll or select on an ABF key device brings its press up to date.
void touch_abf(int fd);

// Whether only the processes on the board clock can make fd ready: a board
// device, or a local socket whose peer is on the clock (or a listening one,
// which only the camera's own processes reach).
bool inside(int fd);
// 0: some descriptor can be made ready from outside; 1: none can; 2: all
// are board devices.
int waits_inside(const struct pollfd* fds, nfds_t n);

// A blocking receive on a local socket whose peer is on the board clock: the
// wait is the board's, bounded by the socket's receive time-out as the
// kernel would bound it. *deadline is the board time it ends.
bool socket_wait(int fd, int flags, int64_t* deadline);
// 1 when fd is readable, -1 with EAGAIN when the deadline passed first (the
// kernel's answer to a receive time-out), -1 on an interrupted wait.
int wait_readable(int fd, int64_t deadline);

}  // namespace simboard

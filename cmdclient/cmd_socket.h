// The connection to the main application's command server: its address,
// and connect, write and read each bounded, each giving its outcome as a
// value. One connection per request; the caller owns the descriptor.
#pragma once

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>

// The main application's command server.
#define CMD_SERVER_PATH "/var/cmd_server"

enum CmdStatus {
  CMD_OK,             // done (a read: bytes arrived)
  CMD_CLOSED,         // a read: the server closed the connection
  CMD_TIMED_OUT,      // the bound passed first
  CMD_SOCKET_FAILED,  // no socket could be made
  CMD_CONNECT_FAILED,
  CMD_WRITE_FAILED,  // the request did not go out whole
  CMD_READ_FAILED,
};

struct CmdResult {
  CmdStatus status;
  int error;  // errno of the failed call; 0 when it succeeded or timed out
  size_t n;   // a read: the bytes read
};

// The server's address for path: the family and the path bytes without the
// terminator, as the server binds it; a longer path is cut to what fits.
socklen_t cmd_server_address(const char* path, struct sockaddr_un* addr);

// A fresh stream socket (close-on-exec) into *fd, -1 on failure.
CmdResult cmd_socket(int* fd);

// Connects fd to path. Connecting blocks only while the server's queue is
// full; connect_ms bounds that wait.
CmdResult cmd_connect(int fd, const char* path, int connect_ms);

// Writes the request whole, within write_ms. A server that hangs up before
// reading gives CMD_WRITE_FAILED, never a SIGPIPE.
CmdResult cmd_write(int fd, const void* buf, size_t len, int write_ms);

// One read of up to cap bytes once the server sends, before deadline
// (monotonic_ms of deadline.h); none is started once the deadline has
// passed. A signal is no failure: it waits on.
CmdResult cmd_read(int fd, char* buf, size_t cap, long long deadline);

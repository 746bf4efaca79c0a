#pragma once

#include "cmd_request.h"

// Bounds on the waits for the main application, in milliseconds.
struct SendBounds {
  int connect_write_ms;  // connecting (a full listen queue blocks it) and writing
  int reply_ms;          // the whole reply, from the write to the server's close
};

// rigtestd runs some commands through the shell in the middle of a factory
// test and waits for them: a main application that takes the request and
// never answers, or answers a byte at a time, must not hold the tool, and
// with it the test, forever. Connecting and writing a few bytes to a live
// local server is immediate; the reply may be slow (a lens move), so the
// whole of it gets a minute.
extern const SendBounds g_send_bounds;

// The main application's command socket.
extern const char kServerPath[];

// Sends the request over the command socket at path and prints the reply as
// it comes. Every outcome, a socket failure included, exits with status 0,
// so there is nothing to return.
void send_request(const Request* req, const char* path = kServerPath,
                  const SendBounds& bounds = g_send_bounds);

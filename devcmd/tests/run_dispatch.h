// Runs the dispatcher in-process on an argument vector and collects what a
// run would print, its exit status and the request it would send.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "wire.h"

struct Outcome {
  int status = 0;      // exit status the run ends with (0 or -1)
  bool sends = false;  // the run goes on to the command socket
  std::string bytes;   // the request; empty when the socket is only opened and closed
  std::string out;     // standard output
};

Outcome dispatch(const std::vector<std::string>& args);

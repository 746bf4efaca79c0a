#include "run_dispatch.h"

#include <gtest/gtest.h>
#include <string.h>

#include "command_table.h"

Outcome dispatch(const std::vector<std::string>& args) {
  std::vector<std::string> storage(args);
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  static Request req;
  memset(&req, 0xA5, sizeof req);  // stale bytes must never leak into a request
  Outcome o;
  testing::internal::CaptureStdout();
  RunStep r = devcmd_dispatch((int)args.size(), argv.data(), &req);
  o.out = testing::internal::GetCapturedStdout();
  if (r == RUN_SEND) {
    o.sends = true;
    if (req.len >= HEADER_LEN) o.bytes.assign((const char*)req.buf, req.len);
  } else {
    EXPECT_NE(r, RUN_PACK) << "a run ends by sending or by an exit status";
    o.status = exit_status(r);
  }
  return o;
}

#include "run_dispatch.h"

#include <gtest/gtest.h>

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
  int r = devcmd_dispatch((int)args.size(), argv.data(), &req);
  o.out = testing::internal::GetCapturedStdout();
  if (r == CMD_SEND) {
    o.sends = true;
    if (req.len >= HEADER_LEN) o.bytes.assign((const char*)req.buf, req.len);
  } else {
    o.status = r;
  }
  return o;
}

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (24 - 8 * i));
  return s;
}

std::string header(uint32_t length, uint32_t code, uint32_t argc) {
  return be32(length) + be32(code) + be32(argc);
}

std::string prefixed(const std::string& s) { return be32((uint32_t)s.size() + 4) + s; }

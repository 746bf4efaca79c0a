// devcmd's argument rules and packing, every row of its table, with any
// arguments a shell user could type. Whatever the row and the arguments:
// the run either ends with a status or hands over a request that fits the
// buffer and whose length word tells its true length; rows on the generic
// path carry their arguments byte for byte in the length-prefixed packing.
#include <getopt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_table.h"

namespace {

uint32_t be32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

[[noreturn]] void fail(const char* why, const std::vector<std::string>& args, const Request& req) {
  fprintf(stderr, "devcmd request fault: %s\nargv:", why);
  for (const std::string& a : args) fprintf(stderr, " [%s]", a.c_str());
  fprintf(stderr, "\nlen=%zu too_long=%d\n", req.len, (int)req.too_long);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = false;
  if (!quiet) {
    quiet = true;
    if (!freopen("/dev/null", "w", stdout)) abort();
  }
  if (size < 2) return 0;

  // Byte 0 picks the row, byte 1 how many arguments and whether the name is
  // the row's own or the row's name with bytes of the input appended.
  const Command& row = g_commands[data[0] % g_command_count];
  int nargs = data[1] % 7;
  bool suffixed = data[1] & 0x80;
  std::vector<std::string> args;
  args.emplace_back(row.name);
  const char* p = (const char*)data + 2;
  const char* end = (const char*)data + size;
  std::vector<std::string> parts;
  while (p < end) {
    const char* z = (const char*)memchr(p, '\0', (size_t)(end - p));
    if (!z) z = end;
    parts.emplace_back(p, (size_t)(z - p));
    p = z + 1;
  }
  size_t next = 0;
  if (suffixed && next < parts.size()) args[0] += parts[next++];
  for (int i = 0; i < nargs && next < parts.size(); ++i) args.push_back(parts[next++]);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const std::vector<std::string> given = args;  // getopt may permute argv

  opterr = 0;
  Request req;
  memset(&req, 0xA5, sizeof req);
  RunStep r = devcmd_dispatch((int)args.size(), argv.data(), &req);

  if (r == RUN_EXIT_OK || r == RUN_EXIT_FAILED) return 0;
  if (r != RUN_SEND) fail("a run ends neither by an exit status nor by a request", given, req);
  if (req.too_long) fail("a request marked too long was handed over", given, req);
  if (req.len > REQUEST_MAX) fail("request beyond its buffer", given, req);
  if (req.len < HEADER_LEN) return 0;
  if (be32(req.buf) != req.len) fail("length word disagrees with the request", given, req);

  const Command* chosen = find_command(given[0].c_str());
  if (!chosen) fail("a request for a name that matches no row", given, req);
  if (chosen->kind == KIND_GENERIC && req.len > HEADER_LEN) {
    if (be32(req.buf + 8) != given.size()) fail("argc is not the process's count", given, req);
    size_t at = HEADER_LEN;
    for (size_t i = 1; i < given.size(); ++i) {
      if (req.len - at < 4) fail("argument missing", given, req);
      uint32_t prefix = be32(req.buf + at);
      if (prefix != given[i].size() + 4) fail("prefix disagrees with the argument", given, req);
      if (memcmp(req.buf + at + 4, given[i].data(), given[i].size()) != 0)
        fail("argument bytes changed", given, req);
      at += prefix;
    }
    if (at != req.len) fail("bytes beyond the arguments", given, req);
  }
  return 0;
}

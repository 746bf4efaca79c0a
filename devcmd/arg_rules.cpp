// Argument checks of the generic commands, each parameterised by its row.
// A rule returns RUN_PACK when the arguments may be packed, RUN_SEND when it
// built the request itself, or how the run ends after its message.
#include <stdio.h>
#include <string.h>

#include "command_table.h"
#include "usage.h"

namespace {

int count_char(const char* s, char c, size_t limit) {
  int n = 0;
  for (size_t i = 0; s[i] && i < limit; ++i)
    if (s[i] == c) ++n;
  return n;
}

RunStep usage_exit(RunStep step) {
  print_usage();
  return step;
}

RunStep message_exit(const char* message) {
  puts(message);
  return RUN_EXIT_FAILED;
}

bool in_range(const RangeParams& p, long v) { return v >= p.lo && v <= p.hi; }

}  // namespace

// "IP:MASK", two dotted quads joined: six dots, no dot at the end, and short
// enough for the 32 bytes the server keeps for it.
RunStep rule_address(const NoParams&, const Command&, int argc, char** argv, Request*) {
  if (argc < 2) return usage_exit(RUN_EXIT_FAILED);
  const char* s = argv[1];
  size_t n = strlen(s);
  if (count_char(s, '.', n) != 6 || n == 0 || s[n - 1] == '.' || n > 31) return usage_exit(RUN_EXIT_FAILED);
  return RUN_PACK;
}

RunStep rule_required_range(const RangeParams& p, const Command&, int argc, char** argv, Request*) {
  if (argc < 2) return usage_exit(RUN_EXIT_FAILED);
  if (!in_range(p, read_number(argv[1]))) return message_exit(p.message);
  return RUN_PACK;
}

RunStep rule_one_range(const RangeParams& p, const Command&, int argc, char** argv, Request*) {
  if (argc != 2) return usage_exit(RUN_EXIT_OK);
  if (!in_range(p, read_number(argv[1]))) return message_exit(p.message);
  return RUN_PACK;
}

RunStep rule_one_choice(const ChoiceParams& p, const Command&, int argc, char** argv, Request*) {
  if (argc != 2) return usage_exit(RUN_EXIT_OK);
  long v = read_number(argv[1]);
  if (v != p.a && v != p.b) return message_exit(p.message);
  return RUN_PACK;
}

// The server keeps these modes in one byte, so only the low 8 bits count.
RunStep rule_one_low8(const RangeParams& p, const Command&, int argc, char** argv, Request*) {
  if (argc != 2) return usage_exit(RUN_EXIT_OK);
  if (!in_range(p, (unsigned char)read_number(argv[1]))) return message_exit(p.message);
  return RUN_PACK;
}

RunStep rule_one_word(const WordParams& p, const Command&, int argc, char** argv, Request*) {
  if (argc != 2) return usage_exit(RUN_EXIT_OK);
  if (strcmp(argv[1], p.a) != 0 && strcmp(argv[1], p.b) != 0) return message_exit(p.message);
  return RUN_PACK;
}

RunStep rule_one_only(const NoParams&, const Command&, int argc, char**, Request*) {
  if (argc != 2) return usage_exit(RUN_EXIT_OK);
  return RUN_PACK;
}

RunStep rule_count(const CountParams& p, const Command&, int argc, char**, Request*) {
  if (!args_in_range(p, argc)) return message_exit(p.message);
  return RUN_PACK;
}

// "ADDRESS/PREFIXLEN" with at least two colons within the 39 characters an
// IPv6 address can take.
RunStep rule_v6_address(const NoParams&, const Command&, int argc, char** argv, Request*) {
  if (argc < 2 || !strchr(argv[1], '/')) return usage_exit(RUN_EXIT_FAILED);
  if (count_char(argv[1], ':', 39) < 2) {
    puts("ip format is error");
    return usage_exit(RUN_EXIT_FAILED);
  }
  return RUN_PACK;
}

RunStep rule_header_if_none(const NoParams&, const Command& row, int argc, char**, Request* req) {
  if (argc > 1) return RUN_PACK;
  req_header(req, row.code, 0);
  return RUN_SEND;
}

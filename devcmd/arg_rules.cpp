// Argument checks of the generic commands, each parameterised by its row.
// A rule returns CMD_CONTINUE when the arguments may be packed, CMD_SEND when
// it built the request itself, or the exit status after its message.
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

int usage_exit(int status) {
  print_usage();
  return status;
}

int message_exit(const Command& row) {
  puts(row.params->message);
  return -1;
}

bool in_range(const Command& row, long v) { return v >= row.params->min_value && v <= row.params->max_value; }

}  // namespace

// "IP:MASK", two dotted quads joined: six dots, no dot at the end, and short
// enough for the 32 bytes the server keeps for it.
int rule_address(const Command&, int argc, char** argv, Request*) {
  if (argc < 2) return usage_exit(-1);
  const char* s = argv[1];
  size_t n = strlen(s);
  if (count_char(s, '.', n) != 6 || n == 0 || s[n - 1] == '.' || n > 31) return usage_exit(-1);
  return CMD_CONTINUE;
}

int rule_required_range(const Command& row, int argc, char** argv, Request*) {
  if (argc < 2) return usage_exit(-1);
  if (!in_range(row, read_number(argv[1]))) return message_exit(row);
  return CMD_CONTINUE;
}

int rule_one_range(const Command& row, int argc, char** argv, Request*) {
  if (argc != 2) return usage_exit(0);
  if (!in_range(row, read_number(argv[1]))) return message_exit(row);
  return CMD_CONTINUE;
}

int rule_one_choice(const Command& row, int argc, char** argv, Request*) {
  if (argc != 2) return usage_exit(0);
  long v = read_number(argv[1]);
  if (v != row.params->choices[0] && v != row.params->choices[1]) return message_exit(row);
  return CMD_CONTINUE;
}

// The server keeps these modes in one byte, so only the low 8 bits count.
int rule_one_low8(const Command& row, int argc, char** argv, Request*) {
  if (argc != 2) return usage_exit(0);
  if (!in_range(row, (unsigned char)read_number(argv[1]))) return message_exit(row);
  return CMD_CONTINUE;
}

int rule_one_word(const Command& row, int argc, char** argv, Request*) {
  if (argc != 2) return usage_exit(0);
  if (strcmp(argv[1], row.params->words[0]) != 0 && strcmp(argv[1], row.params->words[1]) != 0)
    return message_exit(row);
  return CMD_CONTINUE;
}

int rule_one_only(const Command&, int argc, char**, Request*) {
  if (argc != 2) return usage_exit(0);
  return CMD_CONTINUE;
}

int rule_count(const Command& row, int argc, char**, Request*) {
  if (!args_in_range(row, argc)) return message_exit(row);
  return CMD_CONTINUE;
}

// "ADDRESS/PREFIXLEN" with at least two colons within the 39 characters an
// IPv6 address can take.
int rule_v6_address(const Command&, int argc, char** argv, Request*) {
  if (argc < 2 || !strchr(argv[1], '/')) return usage_exit(-1);
  if (count_char(argv[1], ':', 39) < 2) {
    puts("ip format is error");
    return usage_exit(-1);
  }
  return CMD_CONTINUE;
}

int rule_header_if_none(const Command& row, int argc, char**, Request* req) {
  if (argc > 1) return CMD_CONTINUE;
  req_header(req, row.code, 0);
  return CMD_SEND;
}

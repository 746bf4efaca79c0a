// One run: pick the row by the invocation name and let it build the request.
#include <stdio.h>

#include "command_table.h"
#include "usage.h"

int refuse_too_long() {
  printf("argument too long: a request holds at most %d bytes\n", REQUEST_MAX);
  return -1;
}

int refuse_too_many() {
  print_usage();
  puts("dm365 argc is 5-----<App-TARVEN>");
  return 0;
}

int pack_args(uint32_t code, uint32_t argc_field, int argc, char** argv, Request* req) {
  req_header(req, code, argc_field);
  for (int i = 1; i < argc; ++i) req_add_arg(req, argv[i]);
  return CMD_SEND;
}

namespace {

int generic_path(const Command& row, int argc, char** argv, Request* req) {
  // dm365 announces itself before anything is checked, the count included.
  if (row.params && row.params->lead_line) puts(row.params->lead_line);
  if (argc > 4) return refuse_too_many();
  if (row.rule) {
    int r = row.rule(row, argc, argv, req);
    if (r != CMD_CONTINUE) return r;
  }
  // No argument: nothing to ask for, but the socket is still opened and
  // closed like every run that reaches the sender.
  if (argc < 2) return CMD_SEND;
  return pack_args(row.code, (uint32_t)argc, argc, argv, req);
}

}  // namespace

int devcmd_dispatch(int argc, char** argv, Request* req) {
  req->len = 0;
  req->too_long = false;
  // exec may hand over an empty vector; treat it as a name that matches nothing.
  const char* name = argc > 0 && argv[0] ? argv[0] : "";
  const Command* row = find_command(name);
  if (!row) {
    printf("Input error argv[0]=%s.\n", name);
    print_usage();
    return 0;
  }
  int r;
  switch (row->kind) {
    case KIND_HEADER:
      req_header(req, row->code, 0);
      r = CMD_SEND;
      break;
    case KIND_GENERIC:
      r = generic_path(*row, argc, argv, req);
      break;
    default:
      r = row->rule(*row, argc, argv, req);
      break;
  }
  if (r == CMD_SEND && req->too_long) return refuse_too_long();
  return r;
}

// One run: pick the row by the invocation name and let it build the request.
#include <stdio.h>

#include "command_table.h"
#include "usage.h"

RunStep refuse_too_long() {
  printf("argument too long: a request holds at most %d bytes\n", REQUEST_MAX);
  return RUN_EXIT_FAILED;
}

RunStep refuse_too_many() {
  print_usage();
  puts("dm365 argc is 5-----<App-TARVEN>");
  return RUN_EXIT_OK;
}

RunStep pack_args(uint32_t code, uint32_t argc_field, int argc, char** argv, Request* req) {
  req_header(req, code, argc_field);
  for (int i = 1; i < argc; ++i) req_add_arg(req, argv[i]);
  return RUN_SEND;
}

namespace {

RunStep generic_path(const Command& row, int argc, char** argv, Request* req) {
  // dm365 announces itself before anything is checked, the count included.
  if (row.lead_line) puts(row.lead_line);
  if (argc > 4) return refuse_too_many();
  if (row.rule.apply) {
    RunStep r = row.rule.apply(row.rule, row, argc, argv, req);
    if (r != RUN_PACK) return r;
  }
  // No argument: nothing to ask for, but the socket is still opened and
  // closed like every run that reaches the sender.
  if (argc < 2) return RUN_SEND;
  return pack_args(row.code, (uint32_t)argc, argc, argv, req);
}

}  // namespace

RunStep devcmd_dispatch(int argc, char** argv, Request* req) {
  req->len = 0;
  req->too_long = false;
  // exec may hand over an empty vector; treat it as a name that matches nothing.
  const char* name = argc > 0 && argv[0] ? argv[0] : "";
  const Command* row = find_command(name);
  if (!row) {
    printf("Input error argv[0]=%s.\n", name);
    print_usage();
    return RUN_EXIT_OK;
  }
  RunStep r;
  switch (row->kind) {
    case KIND_HEADER:
      req_header(req, row->code, 0);
      r = RUN_SEND;
      break;
    case KIND_GENERIC:
      r = generic_path(*row, argc, argv, req);
      break;
    default:
      r = row->rule.apply(row->rule, *row, argc, argv, req);
      break;
  }
  // Only the generic path packs; a handler that says so has built nothing.
  if (r == RUN_PACK) r = RUN_EXIT_OK;
  if (r == RUN_SEND && req->too_long) return refuse_too_long();
  return r;
}

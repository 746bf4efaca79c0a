// devcmd: one program installed under every command name; the name it is
// started under selects the command.
#include "command_table.h"
#include "sender.h"

int main(int argc, char** argv) {
  static Request req;  // zeroed: nothing built yet
  RunStep r = devcmd_dispatch(argc, argv, &req);
  if (r != RUN_SEND) return exit_status(r);
  send_request(&req);
  return 0;
}

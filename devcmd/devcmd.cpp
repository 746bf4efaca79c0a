// devcmd: one program installed under every command name; the name it is
// started under selects the command.
#include "command_table.h"
#include "sender.h"

int main(int argc, char** argv) {
  static Request req;  // zeroed: nothing built yet
  int r = devcmd_dispatch(argc, argv, &req);
  if (r != CMD_SEND) return r;
  return send_request(&req);
}

// Build helper, never installed: writes the command names, one a line, to
// the file named by its argument. The build makes one link per line.
#include <stdio.h>

#include "command_table.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[1], "w");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  for (int i = 0; i < g_command_count; ++i) fprintf(f, "%s\n", g_commands[i].name);
  return fclose(f) == 0 ? 0 : 1;
}

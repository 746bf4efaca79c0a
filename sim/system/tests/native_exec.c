/* Stands at the user-mode emulator's path in the test image, so that the ARM
 * build's test executables, which start the ARM programs as
 *   qemu-arm -L ROOT -0 ARGV0 [-E NAME=VALUE]... PATH ARGS...
 * (as do the build's launchers in bin-qemu/), start them natively on the
 * booted camera's kernel: the same command line, the emulator left out.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* argv0 = NULL;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (strcmp(argv[i], "-0") == 0) {
      argv0 = argv[i + 1];
    } else if (strcmp(argv[i], "-E") == 0) {
      if (putenv(argv[i + 1]) != 0) return 127;
    } else if (strcmp(argv[i], "-L") != 0) {
      fprintf(stderr, "native_exec: option %s is not one the tests use\n", argv[i]);
      return 127;
    }
  }
  if (i >= argc) {
    fprintf(stderr, "native_exec: no program\n");
    return 127;
  }
  const char* path = argv[i];
  argv[i] = (char*)(argv0 ? argv0 : path);
  execv(path, argv + i);
  perror(path);
  return 127;
}

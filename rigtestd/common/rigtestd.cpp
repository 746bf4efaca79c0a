// rigtestd: the factory T1 peripheral test server. Takes no options; the
// arguments are ignored. Exit status 0 after the tool's quit request, 255
// otherwise.
#include <stdio.h>

#include "rigtestd.h"

int main(int, char**) {
  // The log is read live on the console and through pipes alike.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return t1_server_main();
}

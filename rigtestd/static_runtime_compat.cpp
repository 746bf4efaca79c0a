// The C++ runtime linked into rigtestd brings std::random_device along with
// the string code its exceptions use, and GCC 12's random_device asks the C
// library for arc4random, which only glibc 2.36 has. rigtestd never makes a
// random_device; this definition keeps that dead reference from raising the
// C library the camera must have. It draws from the kernel, as glibc's does.
#include <stdint.h>
#include <sys/random.h>

extern "C" uint32_t arc4random(void) {
  uint32_t v = 0;
  while (getrandom(&v, sizeof v, 0) != (ssize_t)sizeof v) {}
  return v;
}

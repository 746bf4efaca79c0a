#include <ctype.h>
#include <limits.h>

#include "rigtestd.h"

// atoi's reading (leading white space, optional sign, digits up to the
// first non-digit), but a number out of the int range saturates instead of
// being undefined: a tool may send any digits at all.
int t1_atoi(const char* pcText) {
  if (!pcText) return 0;
  const unsigned char* p = (const unsigned char*)pcText;
  while (isspace(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > (long long)INT_MAX + 1) v = (long long)INT_MAX + 1;
  }
  if (neg) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return (int)v;
}

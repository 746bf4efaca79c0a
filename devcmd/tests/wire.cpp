/*
 * Builds request bytes as strings, with be32 supplying every length and header word, high byte
 * first.
 */
#include "wire.h"

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (24 - 8 * i));
  return s;
}

std::string header(uint32_t length, uint32_t code, uint32_t argc) {
  return be32(length) + be32(code) + be32(argc);
}

std::string prefixed(const std::string& s) { return be32((uint32_t)s.size() + 4) + s; }
std::string bare(const std::string& s) { return be32((uint32_t)s.size()) + s; }
std::string terminated(const std::string& s) { return s + std::string(1, '\0'); }

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  // Unsigned, since a signed char of 0x80 or more would turn negative and index before digits.
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Request bytes written out by hand, independently of the program's packing.
#pragma once

#include <stdint.h>

#include <string>

std::string be32(uint32_t v);
std::string header(uint32_t length, uint32_t code, uint32_t argc);
std::string prefixed(const std::string& s);    // prefix holds length + 4
std::string bare(const std::string& s);        // prefix holds the length alone
std::string terminated(const std::string& s);  // the bytes and one zero byte
std::string to_hex(const std::string& bytes);

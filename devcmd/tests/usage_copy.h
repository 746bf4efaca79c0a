// The usage text as the device shell's users know it, kept apart from the
// program's own copy so a slip in either shows.
#pragma once

#include <string>

std::string expected_usage();
extern const int kUsageLineCount;

// Test stand-in for the host's log functions: every call is recorded with
// its level, tag and formatted text so tests can assert on the messages.
#ifndef DEWARP_TEST_LOG_CAPTURE_H
#define DEWARP_TEST_LOG_CAPTURE_H

#include <string>
#include <vector>

enum class log_level { error, info, debug, trace };

struct log_record {
    log_level level;
    std::string tag;
    std::string text;
};

// All calls since the last log_reset(), in order.
const std::vector<log_record> &log_records();
void log_reset();
// Records of one level, in order.
std::vector<log_record> log_records_at(log_level level);
// True when some record has exactly this level, tag and text.
bool log_has(log_level level, const std::string &tag, const std::string &text);
// Everything recorded, one line per call, for failure messages.
std::string log_dump();

#endif

/*
 * Implements the library's C log functions by formatting each message at once and appending it to
 * one process-wide list, which the query and dump functions then read. The list keeps growing from
 * test to test until log_reset empties it, so a test resets it just before the call whose messages
 * it checks. The level filter returns copies, while log_records hands out the live list.
 */
#include "log_capture.h"

#include <cstdarg>
#include <cstdio>

#include "dewarp.h"

namespace {

std::vector<log_record> &records()
{
    static std::vector<log_record> r;
    return r;
}

void record(log_level level, const char *tag, const char *fmt, va_list ap)
{
    va_list copy;
    // Formatting uses up a va_list, so the measuring pass runs on a copy and leaves ap for the
    // writing pass.
    va_copy(copy, ap);
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // n leaves out the terminator, so the writing pass gets n + 1 and its zero lands on the
    // string's own: "a 5" gives n = 3. A format error gives a negative n and an empty text.
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(&text[0], (size_t)n + 1, fmt, ap);
    records().push_back({level, tag ? tag : "", text});
}

const char *level_name(log_level l)
{
    switch (l) {
    case log_level::error:
        return "E";
    case log_level::info:
        return "I";
    case log_level::debug:
        return "D";
    case log_level::trace:
        return "T";
    }
    return "?";
}

} // namespace

const std::vector<log_record> &log_records()
{
    return records();
}
void log_reset()
{
    records().clear();
}

std::vector<log_record> log_records_at(log_level level)
{
    std::vector<log_record> out;
    for (const auto &r : records())
        if (r.level == level)
            out.push_back(r);
    return out;
}

bool log_has(log_level level, const std::string &tag, const std::string &text)
{
    for (const auto &r : records())
        if (r.level == level && r.tag == tag && r.text == text)
            return true;
    return false;
}

std::string log_dump()
{
    std::string s;
    for (const auto &r : records())
        s += std::string(level_name(r.level)) + " [" + r.tag + "] " + r.text +
             (r.text.empty() || r.text.back() != '\n' ? "\n" : "");
    return s;
}

#define DEFINE_LOG(fn, level)                                                                                \
    extern "C" void fn(const char *tag, const char *fmt, ...)                                                \
    {                                                                                                        \
        va_list ap;                                                                                          \
        va_start(ap, fmt);                                                                                   \
        record(level, tag, fmt, ap);                                                                         \
        va_end(ap);                                                                                          \
    }

DEFINE_LOG(log_error, log_level::error)
DEFINE_LOG(log_info, log_level::info)
DEFINE_LOG(log_debug, log_level::debug)
DEFINE_LOG(log_trace, log_level::trace)

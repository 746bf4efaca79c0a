/*
 * Formats printf-style messages and writes them to standard error, with errors on a path of their
 * own. An error is formatted into a string, kept as the last error and printed unless printing is
 * switched off; the other levels are dropped when the verbosity is too low, else streamed through
 * emit. Verbosity, print switch and last error are shared by the whole process.
 */
#include "host_log.h"

#include <cstdarg>
#include <cstdio>

#include "dewarp.h"

namespace warpkit {
namespace {
int g_level = 0;
bool g_print_errors = true;
std::string g_last_error;

// Adds no line end: info, debug and trace texts must bring their own.
void emit(const char* level, const char* tag, const char* fmt, va_list ap) {
  fprintf(stderr, "dewarp %s [%s] ", level, tag ? tag : "");
  vfprintf(stderr, fmt, ap);
}
}  // namespace

void set_log_level(int level) { g_level = level; }
const std::string& last_log_error() { return g_last_error; }
void clear_log_error() { g_last_error.clear(); }
void set_log_errors_printed(bool on) { g_print_errors = on; }

}  // namespace warpkit

using warpkit::emit;

extern "C" {

void log_error(const char* tag, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut to 1023 characters plus the terminator.
  char buf[1024];
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  warpkit::g_last_error = buf;
  // Some of the library's error texts have no line end of their own.
  while (!warpkit::g_last_error.empty() && warpkit::g_last_error.back() == '\n')
    warpkit::g_last_error.pop_back();
  if (warpkit::g_print_errors)
    fprintf(stderr, "dewarp error [%s] %s\n", tag ? tag : "", warpkit::g_last_error.c_str());
}

void log_info(const char* tag, const char* fmt, ...) {
  if (warpkit::g_level < 1) return;
  va_list ap;
  va_start(ap, fmt);
  emit("info", tag, fmt, ap);
  va_end(ap);
}

void log_debug(const char* tag, const char* fmt, ...) {
  if (warpkit::g_level < 2) return;
  va_list ap;
  va_start(ap, fmt);
  emit("debug", tag, fmt, ap);
  va_end(ap);
}

void log_trace(const char* tag, const char* fmt, ...) {
  if (warpkit::g_level < 3) return;
  va_list ap;
  va_start(ap, fmt);
  emit("trace", tag, fmt, ap);
  va_end(ap);
}

}  // extern "C"

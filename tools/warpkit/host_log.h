// The host side of the library's logging: the four log functions the library
// resolves by name when it is loaded, printed to standard error.
#pragma once

#include <string>

namespace warpkit {

// 0 errors only, 1 adds info, 2 debug, 3 trace.
void set_log_level(int level);
// Errors are kept as well as printed, so that a tool can repeat the reason a
// view call failed in its own message.
const std::string& last_log_error();
void clear_log_error();
// Errors are printed unless silenced (tests that provoke them on purpose).
void set_log_errors_printed(bool on);

}  // namespace warpkit

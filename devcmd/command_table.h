// The command table: every invocation name devcmd answers to, in match order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "request.h"

enum CommandKind : uint8_t {
  KIND_HEADER,   // header-only request, arguments ignored
  KIND_GENERIC,  // shared argument path, then the row's own check
  KIND_SPECIAL,  // the row's handler checks and packs by itself
  KIND_LOCAL,    // runs here, or does nothing
};

// What a rule or handler asks the dispatcher to do next; any other value is
// the exit status of the run (0 or -1).
enum { CMD_CONTINUE = 1000, CMD_SEND = 1001 };

// compare_len values besides an explicit character count.
enum : uint8_t { CMP_NAME = 0, CMP_WHOLE = 255 };

// What a row tells its rule. Each field means one thing whatever the rule;
// a rule reads only the fields it needs, and the makers below fill just
// those, so a row says what it sets.
struct RuleParams {
  const char* message = nullptr;  // the row's own refusal
  long min_value = 0;             // accepted number, inclusive range
  long max_value = 0;
  long choices[2] = {0, 0};                   // the two accepted numbers
  const char* words[2] = {nullptr, nullptr};  // the two accepted words
  int min_args = 0;                           // accepted argument count, name not counted
  int max_args = 0;
  const char* lead_line = nullptr;  // printed before anything is checked
  const char* help_text = nullptr;  // answer to an option (getDebug -h)
  const char* no_option = nullptr;  // answer to an argument that is no option
  size_t pack_limit = 0;            // terminated packing: the request ends here
};

constexpr RuleParams with_message(const char* message) {
  RuleParams p;
  p.message = message;
  return p;
}
constexpr RuleParams value_range(long lo, long hi, const char* message) {
  RuleParams p = with_message(message);
  p.min_value = lo, p.max_value = hi;
  return p;
}
constexpr RuleParams value_choice(long a, long b, const char* message) {
  RuleParams p = with_message(message);
  p.choices[0] = a, p.choices[1] = b;
  return p;
}
constexpr RuleParams word_choice(const char* a, const char* b, const char* message) {
  RuleParams p = with_message(message);
  p.words[0] = a, p.words[1] = b;
  return p;
}
constexpr RuleParams arg_count(int lo, int hi, const char* message) {
  RuleParams p = with_message(message);
  p.min_args = lo, p.max_args = hi;
  return p;
}
constexpr RuleParams terminated_args(int count, size_t limit, const char* message) {
  RuleParams p = arg_count(count, count, message);
  p.pack_limit = limit;
  return p;
}
constexpr RuleParams option_help(const char* too_many, const char* help, const char* no_option) {
  RuleParams p = with_message(too_many);
  p.help_text = help, p.no_option = no_option;
  return p;
}
constexpr RuleParams announce(const char* line) {
  RuleParams p;
  p.lead_line = line;
  return p;
}

struct Command;
typedef int (*CommandRule)(const Command& row, int argc, char** argv, Request* req);

struct Command {
  const char* name;
  uint8_t compare_len;  // CMP_NAME: the name's length; CMP_WHOLE: the whole string
  CommandKind kind;
  uint16_t code;     // function code; unused by local rows
  CommandRule rule;  // generic: the check (may be null); special, local: the handler
  const RuleParams* params;
};

extern const Command g_commands[];
extern const int g_command_count;

// First row whose compared characters begin argv0, or null.
const Command* find_command(const char* argv0);

// The argument count of the run (name not counted) is within the row's.
inline bool args_in_range(const Command& row, int argc) {
  return argc - 1 >= row.params->min_args && argc - 1 <= row.params->max_args;
}

// Number as the device reads it: strtol base 10 with a 32-bit long.
long read_number(const char* s);

// Generic rules (arg_rules.cpp).
int rule_address(const Command&, int, char**, Request*);
int rule_required_range(const Command&, int, char**, Request*);
int rule_one_range(const Command&, int, char**, Request*);
int rule_one_choice(const Command&, int, char**, Request*);
int rule_one_low8(const Command&, int, char**, Request*);
int rule_one_word(const Command&, int, char**, Request*);
int rule_one_only(const Command&, int, char**, Request*);
int rule_count(const Command&, int, char**, Request*);
int rule_v6_address(const Command&, int, char**, Request*);
int rule_header_if_none(const Command&, int, char**, Request*);

// Special and local handlers (special_commands.cpp).
int run_dsp_status(const Command&, int, char**, Request*);
int run_reset_passwd(const Command&, int, char**, Request*);
int run_output_open(const Command&, int, char**, Request*);
int run_read_sensor(const Command&, int, char**, Request*);
int run_write_sensor(const Command&, int, char**, Request*);
int run_set_debug(const Command&, int, char**, Request*);
int run_get_debug(const Command&, int, char**, Request*);
int run_first_arg(const Command&, int, char**, Request*);
int run_prt_lens_curve(const Command&, int, char**, Request*);
int run_all_terminated(const Command&, int, char**, Request*);
int run_mcu_state_info(const Command&, int, char**, Request*);
int run_dsp_debug(const Command&, int, char**, Request*);
int run_aflib_debug(const Command&, int, char**, Request*);
int run_area(const Command&, int, char**, Request*);
int run_preview_status_inner(const Command&, int, char**, Request*);
int run_appweb_debug(const Command&, int, char**, Request*);
int run_one_key(const Command&, int, char**, Request*);
int run_task_show(const Command&, int, char**, Request*);
int run_help(const Command&, int, char**, Request*);
int run_exit_quietly(const Command&, int, char**, Request*);
int run_send_nothing(const Command&, int, char**, Request*);

// Dispatch of one run (dispatch.cpp): CMD_SEND with the request built (its
// length may be below 12: open and close the socket only), or the exit status.
int devcmd_dispatch(int argc, char** argv, Request* req);

// Shared by the generic path and the special rows that behave like it:
// more than three arguments, and the length-prefixed packing of all of them.
int refuse_too_many();
int pack_args(uint32_t code, uint32_t argc_field, int argc, char** argv, Request* req);

// Prints the refusal for arguments that would not fit one request.
int refuse_too_long();

// The command table: every invocation name devcmd answers to, in match order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cmd_request.h"

enum CommandKind : uint8_t {
  KIND_HEADER,   // header-only request, arguments ignored
  KIND_GENERIC,  // shared argument path, then the row's own check
  KIND_SPECIAL,  // the row's handler checks and packs by itself
  KIND_LOCAL,    // runs here, or does nothing
};

// What a rule or handler leaves the run to do next, and how a run ends.
enum RunStep : uint8_t {
  RUN_PACK,         // a generic rule passed the arguments: pack them
  RUN_SEND,         // the request is built: send it
  RUN_EXIT_OK,      // done after its message, exit status 0
  RUN_EXIT_FAILED,  // done after its message, exit status -1
};

// The exit status of a run that ends without sending.
inline int exit_status(RunStep step) { return step == RUN_EXIT_FAILED ? -1 : 0; }

// compare_len values besides an explicit character count.
enum : uint8_t { CMP_NAME = 0, CMP_WHOLE = 255 };

// The parameters of each shape of rule: a row's rule and its parameters are
// one value (Rule, below), so a row cannot hand a rule another's fields.
struct NoParams {};
struct RangeParams {  // accepted number, inclusive range, and the refusal
  long lo, hi;
  const char* message;
};
struct ChoiceParams {  // the two accepted numbers
  long a, b;
  const char* message;
};
struct WordParams {  // the two accepted words
  const char* a;
  const char* b;
  const char* message;
};
struct CountParams {  // accepted argument count, name not counted
  int lo, hi;
  const char* message;
};
struct TerminatedParams {  // an argument count, and where the terminated packing ends
  CountParams count;
  size_t limit;
};
struct OptionHelpParams {
  const char* too_many;   // more than one argument
  const char* help;       // answer to an option (getDebug -h)
  const char* no_option;  // answer to an argument that is no option
};

struct Command;
struct Rule;
typedef RunStep (*RuleApply)(const Rule& rule, const Command& row, int argc, char** argv, Request* req);

// A rule function bound to its parameters; apply is null for a generic row
// without a check of its own.
struct Rule {
  RuleApply apply;
  const void* params;
};

template <auto Fn>
struct RuleOf;
template <typename P, RunStep (*Fn)(const P&, const Command&, int, char**, Request*)>
struct RuleOf<Fn> {
  typedef P Params;
  static RunStep apply(const Rule& r, const Command& row, int argc, char** argv, Request* req) {
    return Fn(*static_cast<const P*>(r.params), row, argc, argv, req);
  }
};

inline constexpr NoParams kNoParams{};

// rule<fn>(params): fn with its own kind of parameters, which must outlive
// the table (a temporary is refused); rule<fn>() for a rule that takes none.
template <auto Fn>
constexpr Rule rule(const typename RuleOf<Fn>::Params& params) {
  return Rule{&RuleOf<Fn>::apply, &params};
}
template <auto Fn>
Rule rule(const typename RuleOf<Fn>::Params&& params) = delete;
template <auto Fn>
constexpr Rule rule() {
  static_assert(sizeof(typename RuleOf<Fn>::Params) == sizeof(NoParams), "this rule takes parameters");
  return Rule{&RuleOf<Fn>::apply, &kNoParams};
}
constexpr Rule kNoCheck = {nullptr, nullptr};

struct Command {
  const char* name;
  uint8_t compare_len;  // CMP_NAME: the name's length; CMP_WHOLE: the whole string
  CommandKind kind;
  uint16_t code;          // function code; unused by local rows
  Rule rule;              // generic: the check; special, local: the handler
  const char* lead_line;  // generic: printed before anything is checked, or null
};

extern const Command g_commands[];
extern const int g_command_count;

// First row whose compared characters begin argv0, or null.
const Command* find_command(const char* argv0);

// The argument count of the run (name not counted) is within the bounds.
inline bool args_in_range(const CountParams& p, int argc) { return argc - 1 >= p.lo && argc - 1 <= p.hi; }

// Number as the device reads it: strtol base 10 with a 32-bit long.
long read_number(const char* s);

#define RULE_ARGS(P) const P&, const Command&, int, char**, Request*
// Generic rules (arg_rules.cpp).
RunStep rule_address(RULE_ARGS(NoParams));
RunStep rule_required_range(RULE_ARGS(RangeParams));
RunStep rule_one_range(RULE_ARGS(RangeParams));
RunStep rule_one_choice(RULE_ARGS(ChoiceParams));
RunStep rule_one_low8(RULE_ARGS(RangeParams));
RunStep rule_one_word(RULE_ARGS(WordParams));
RunStep rule_one_only(RULE_ARGS(NoParams));
RunStep rule_count(RULE_ARGS(CountParams));
RunStep rule_v6_address(RULE_ARGS(NoParams));
RunStep rule_header_if_none(RULE_ARGS(NoParams));

// Special and local handlers (special_commands.cpp).
RunStep run_dsp_status(RULE_ARGS(NoParams));
RunStep run_reset_passwd(RULE_ARGS(NoParams));
RunStep run_output_open(RULE_ARGS(NoParams));
RunStep run_read_sensor(RULE_ARGS(NoParams));
RunStep run_write_sensor(RULE_ARGS(NoParams));
RunStep run_set_debug(RULE_ARGS(NoParams));
RunStep run_get_debug(RULE_ARGS(OptionHelpParams));
RunStep run_first_arg(RULE_ARGS(NoParams));
RunStep run_prt_lens_curve(RULE_ARGS(TerminatedParams));
RunStep run_all_terminated(RULE_ARGS(NoParams));
RunStep run_mcu_state_info(RULE_ARGS(NoParams));
RunStep run_dsp_debug(RULE_ARGS(NoParams));
RunStep run_aflib_debug(RULE_ARGS(TerminatedParams));
RunStep run_area(RULE_ARGS(CountParams));
RunStep run_preview_status_inner(RULE_ARGS(NoParams));
RunStep run_appweb_debug(RULE_ARGS(NoParams));
RunStep run_one_key(RULE_ARGS(CountParams));
RunStep run_task_show(RULE_ARGS(NoParams));
RunStep run_help(RULE_ARGS(NoParams));
RunStep run_exit_quietly(RULE_ARGS(NoParams));
RunStep run_send_nothing(RULE_ARGS(NoParams));
#undef RULE_ARGS

// Dispatch of one run (dispatch.cpp): RUN_SEND with the request built (its
// length may be below 12: open and close the socket only), or how the run
// ended without sending.
RunStep devcmd_dispatch(int argc, char** argv, Request* req);

// Shared by the generic path and the special rows that behave like it:
// more than three arguments, and the length-prefixed packing of all of them.
RunStep refuse_too_many();
RunStep pack_args(uint32_t code, uint32_t argc_field, int argc, char** argv, Request* req);

// Prints the refusal for arguments that would not fit one request.
RunStep refuse_too_long();

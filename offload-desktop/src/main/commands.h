// The dispatcher of the page's 78 named commands: finds the command by its exact name, reads its
// arguments by its table, and answers in place, through its short body, or through a job on the
// worker pool.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "main/args.h"
#include "main/call.h"
#include "main/jobs.h"
#include "main/json.h"

namespace kivo::main {

enum class Where {
  kInPlace,  // answered by the dispatcher itself
  kShort,    // a short body on the calling thread, answered at once
  kLong,     // a job on the worker pool, answered when it ends
};

// The work of a command: its answer, or its error text. Short bodies run on the dispatcher's
// thread; long work runs on a pool worker and owns its copy of the call.
using Body = Result<OrderedJson> (*)(const Args& args, const Call& call);

struct Command {
  std::string_view name;
  Where where;
  std::vector<ArgSpec> args;                // in the order they are read
  AnswerKind answer = AnswerKind::kResult;  // long commands
  OrderedJson (*empty)() = nullptr;         // the empty value of a kValue long command
  Body body = nullptr;                      // none yet: "`NAME` is not available yet"
};

// Every command, in table order.
std::span<const Command> commands();
// Exact byte match, letter case and all; nothing is allocated.
const Command* find_command(std::string_view name);

// The call's arguments from the JSON text a page sent; false when it is not JSON. The nesting is
// bounded over the whole text, keys no command reads included: the parse stops at the first
// value nested past kMaxNesting levels inside an argument, and the command refuses that
// argument ("args" when the text is no object).
bool read_call_args(Call& call, std::string_view text);
// The refusal of a call whose arguments are not JSON.
inline constexpr std::string_view kArgsNotJson = "the arguments are not JSON";

// Handled false: the name is none of the commands; the call is left unanswered and the caller
// refuses it with not_found_text(). Called one call at a time, on one thread.
bool invoke_handler(Call call);

// "Command NAME not found".
std::string not_found_text(std::string_view name);

}  // namespace kivo::main

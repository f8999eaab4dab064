// The one command table: every command once, in registration order, with what it takes, its
// arguments in decoding order, its result and its documentation. The dispatcher, the argument
// decoding and the generated TypeScript client are all made from it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"
#include "commands/command_context.h"

namespace qn::commands {

// InCall: on the command thread, in arrival order. Read: the same, for a command that only reads;
// it may also run while the in-call commands before it wait for the database's write lock.
// Task: on the task pool.
enum class Run { InCall, Read, Task };

// What the dispatcher supplies to the body before the arguments.
enum class Takes { Nothing, Shell, ShellAndState, State };

// Fallible: a value or an AppError text. Plain: a value only. None: no result (null).
enum class ResultKind { Fallible, Plain, None };

struct ArgSpec {
  const char* key;                     // the camelCase wire key
  std::string (*ts)(codec::TypeMap&);  // its type, for the client
};

// The answer of one call: ok with the result's JSON text, or a rejection holding a JSON string.
struct Outcome {
  bool ok;
  std::string json_text;
};

struct CommandEntry {
  std::string_view name;
  Run run;
  Takes takes;
  ResultKind result_kind;
  std::string_view docs;
  std::vector<ArgSpec> args;
  std::string (*result_ts)(codec::TypeMap&);
  // Decodes the arguments from the payload, in order, and runs the body. The context must
  // already hold what `takes` asks for. It takes the payload over and releases it once the
  // arguments are decoded, before the body runs: a large argument is not held twice.
  std::function<Outcome(CommandContext& ctx, CommandPayload&& payload)> invoke;
};

inline bool takes_state(Takes t) { return t == Takes::ShellAndState || t == Takes::State; }

// All 109 entries, in registration order.
const std::vector<CommandEntry>& command_table();

// The entry of this exact name (byte for byte), or nullptr.
const CommandEntry* find_command(std::string_view name);

// The lower camelCase method name of the client: list_personas -> listPersonas.
std::string camel_case(std::string_view snake);

}  // namespace qn::commands

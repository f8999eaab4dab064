// The back end's one entry for calls from the page. The shells (GTK window, devserver)
// hand every call here; replies come back through the call's reply function.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/shell_api.h"

namespace qn {

struct AppState;

// Called exactly once per accepted call, from any thread: ok=true resolves the page's
// promise with `json_text`, ok=false rejects it with `json_text` (always a JSON string).
using ReplyFn = std::function<void(bool ok, const std::string& json_text)>;

struct CommandCall {
  std::string command;
  // The arguments: a JSON value, or a raw byte payload (which no command accepts).
  std::variant<nlohmann::json, std::vector<uint8_t>> payload;
  ReplyFn reply;
};

class Dispatcher {
 public:
  explicit Dispatcher(Shell shell);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The registry of managed values: start-up places the one state here.
  void set_state(std::shared_ptr<AppState> state);

  // true: the call is a known command and will be answered once (in-call commands run
  // one at a time in arrival order on the command thread, tasks on the pool).
  // false: unknown name; the call is handed back unanswered and the shell rejects it
  // with not_found_text().
  bool dispatch(CommandCall call);

  static std::string not_found_text(const std::string& command);

  // dispatch(), and for an unknown name the rejection with not_found_text() as a JSON string,
  // so every call is answered exactly once.
  void dispatch_or_reject(CommandCall call);

  // The rejection for a command that takes the state when none was registered.
  static std::string state_not_managed_text(std::string_view command);

  // Every command name the dispatcher accepts, in registration order.
  static std::vector<std::string> command_names();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qn

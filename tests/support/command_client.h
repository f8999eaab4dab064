// Calls commands the way the page does: through the dispatcher, with JSON arguments, on a
// fresh migrated database in a temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/state.h"
#include "bridge/dispatcher.h"
#include "support/test_support.h"

namespace qn::test {

struct Answer {
  bool ok = false;
  std::string text;  // the result's JSON text, or the rejection's error text
  nlohmann::json json() const { return nlohmann::json::parse(text); }
};

class CommandClient {
 public:
  // The shell's dialogs and event sink, when the commands under test need them.
  explicit CommandClient(const TempDir& dir, Dialogs* dialogs = nullptr,
                         EventSink* events = nullptr);
  // Over a state a start-up built on `app_data_dir`.
  CommandClient(std::shared_ptr<AppState> state, const std::filesystem::path& app_data_dir);
  ~CommandClient();

  // Dispatches and waits for the one answer.
  Answer call(const std::string& command, const std::string& args_json = "{}");
  // The result of a call that must succeed; fails the test otherwise.
  nlohmann::json ok(const std::string& command, const std::string& args_json = "{}");
  // The error text of a call that must fail.
  std::string error(const std::string& command, const std::string& args_json = "{}");

  AppState& state() { return *state_; }
  // One pooled connection for arranging and inspecting rows.
  db::PooledConnection conn();
  // Runs a script on its own connection; a failure fails the test.
  void sql(const std::string& script);
  // The first column of the first row as text; "<null>" for NULL or no row.
  std::string text(const std::string& query);

 private:
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace qn::test

#include "support/command_client.h"

#include <gtest/gtest.h>

#include <future>

#include "codec/json_text.h"

namespace qn::test {

CommandClient::CommandClient(const TempDir& dir, Dialogs* dialogs, EventSink* events)
    : state_(std::make_shared<AppState>(migrated_pool(dir), nullptr)),
      dispatcher_(std::make_unique<Dispatcher>(
          Shell{dir.str(), dir.str() + "/cache", events, dialogs, nullptr, nullptr})) {
  dispatcher_->set_state(state_);
}

CommandClient::CommandClient(std::shared_ptr<AppState> state,
                             const std::filesystem::path& app_data_dir)
    : state_(std::move(state)),
      dispatcher_(std::make_unique<Dispatcher>(
          Shell{app_data_dir.string(), app_data_dir.string() + "/cache"})) {
  dispatcher_->set_state(state_);
}

CommandClient::~CommandClient() = default;

Answer CommandClient::call(const std::string& command, const std::string& args_json) {
  auto args = codec::parse_json(args_json);
  if (!args.ok()) {
    ADD_FAILURE() << "arguments are not JSON: " << args_json;
    return {};
  }
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  bool accepted = dispatcher_->dispatch({command, *args, [promise](bool ok, const std::string& t) {
                                           promise->set_value({ok, t});
                                         }});
  if (!accepted) {
    ADD_FAILURE() << "unknown command " << command;
    return {};
  }
  Answer a = answered.get();
  if (!a.ok) a.text = nlohmann::json::parse(a.text).get<std::string>();
  return a;
}

nlohmann::json CommandClient::ok(const std::string& command, const std::string& args_json) {
  Answer a = call(command, args_json);
  EXPECT_TRUE(a.ok) << command << " " << args_json << " failed: " << a.text;
  return a.ok ? a.json() : nlohmann::json();
}

std::string CommandClient::error(const std::string& command, const std::string& args_json) {
  Answer a = call(command, args_json);
  EXPECT_FALSE(a.ok) << command << " " << args_json << " succeeded: " << a.text;
  return a.ok ? "" : a.text;
}

db::PooledConnection CommandClient::conn() {
  auto c = state_->db_pool.get();
  if (!c.ok()) throw std::runtime_error(c.error().text());
  return std::move(c).value();
}

void CommandClient::sql(const std::string& script) {
  auto st = conn()->exec(script);
  EXPECT_TRUE(st.ok()) << script << ": " << st.error().text();
}

std::string CommandClient::text(const std::string& query) {
  auto c = conn();
  auto stmt = c->prepare(query);
  if (!stmt.ok()) {
    ADD_FAILURE() << query << ": " << stmt.error().text();
    return "";
  }
  auto has = stmt->step();
  EXPECT_TRUE(has.ok()) << query;
  if (!has.ok() || !*has || stmt->row().is_null(0)) return "<null>";
  auto value = stmt->row().text(0);
  return value.ok() ? *value : std::to_string(*stmt->row().i64(0));
}

}  // namespace qn::test

// Any call the page can make, through the real dispatcher over a real database: every answer
// comes exactly once, as JSON, and a rejection is a JSON string.
//
// Input: the command name, a newline, then the payload: JSON text, or raw bytes after a NUL.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/state.h"
#include "bridge/dispatcher.h"
#include "codec/json_text.h"
#include "db/migrations.h"
#include "secure_storage/memory_backend.h"
#include "secure_storage/vault.h"

namespace {

namespace fs = std::filesystem;

// Swallows events, and ignores exit and restart requests so that a command asking for one cannot
// end the fuzzing process.
struct QuietShell : qn::EventSink, qn::ShellControl {
  void emit(const std::string&, const nlohmann::json&) override {}
  void request_exit(int) override {}
  void request_restart() override {}
};

// Set once in LLVMFuzzerInitialize and used for every input, so inputs share one database and a
// failure may depend on what earlier inputs stored.
qn::Dispatcher* dispatcher = nullptr;

// Aborts so that libFuzzer records the current input as a crash.
void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "fuzz_dispatcher: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "qn-fuzz-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
  check(mkdtemp(tmpl.data()) != nullptr, "no temporary folder");
  fs::path root = tmpl;
  fs::path data = root / "com.quillnook.app";
  fs::create_directories(data);
  auto pool = qn::db::DbPool::create((data / "quillnook.db").string());
  check(pool.ok(), "no database");
  {
    auto conn = pool->get();
    check(conn.ok() && qn::db::run_migrations(conn->conn()).ok(), "no migrations");
  }
  // Static because the shell holds raw pointers to it and the dispatcher outlives this function.
  static QuietShell quiet;
  qn::Shell shell;
  shell.app_data_dir = data.string();
  shell.cache_dir = (root / "cache").string();
  shell.events = &quiet;
  shell.control = &quiet;
  dispatcher = new qn::Dispatcher(shell);
  auto vault = std::make_shared<qn::Vault>(std::make_shared<qn::MemoryKeychainBackend>());
  dispatcher->set_state(std::make_shared<qn::AppState>(std::move(pool).value(), vault));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string command(input.substr(0, nl));
  // Without a newline the whole input is the command. The npos test matters: npos + 1 wraps to 0
  // and would pass the command again as payload.
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  qn::CommandCall call;
  call.command = command;
  if (!rest.empty() && rest.front() == '\0') {
    call.payload = std::vector<uint8_t>(rest.begin() + 1, rest.end());
  } else {
    auto parsed = qn::codec::parse_json(rest);
    if (!parsed.ok()) return 0;  // the page only ever sends JSON
    call.payload = std::move(parsed).value();
  }
  // The reply shares ownership of the promise and the counter, so an answer arriving after this
  // function returns still finds both alive.
  auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answer = answered->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  call.reply = [answered, count](bool ok, const std::string& text) {
    // Counted before set_value, which would throw on a second answer and hide this message.
    check(count->fetch_add(1) == 0, "answered twice");
    answered->set_value({ok, text});
  };
  dispatcher->dispatch_or_reject(std::move(call));
  // The time limit turns a call that is dropped or hangs into a reported failure.
  check(answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready, "never answered");
  auto [ok, text] = answer.get();
  auto value = qn::codec::parse_json(text);
  check(value.ok(), "the answer is not JSON");
  check(ok || value->is_string(), "a rejection that is not a JSON string");
  return 0;
}

// The dispatcher: matching, context before arguments, argument texts, where bodies run,
// exactly one answer per call, and the bodies that need nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>

#include "app/state.h"
#include "bridge/dispatcher.h"
#include "bridge/task_pool.h"
#include "codec/json_text.h"
#include "commands/command_context.h"
#include "db/connection.h"
#include "host/events.h"
#include "library/import_queue_state.h"
#include "support/test_support.h"
#include "sync/sync_state.h"

namespace qn {
namespace {

struct Reply {
  bool ok = false;
  std::string text;  // the JSON text handed to the reply
  std::thread::id thread;
  // The rejection's string, or the result as JSON text.
  std::string message() const {
    if (ok) return text;
    auto v = nlohmann::json::parse(text);
    return v.is_string() ? v.get<std::string>() : "<not a JSON string: " + text + ">";
  }
};

class RecordingControl : public ShellControl {
 public:
  void request_exit(int code) override {
    std::lock_guard lk(mu);
    exits.push_back(code);
    flag_at_exit = SYNC_IN_PROGRESS.load() || IMPORTS_QUEUED.load();
  }
  void request_restart() override {}
  std::mutex mu;
  std::vector<int> exits;
  bool flag_at_exit = true;
};

class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lk(mu);
    events.emplace_back(event, payload);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

class DispatcherTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  RecordingControl control;
  RecordingSink sink;
  Shell shell{dir.str(), dir.str() + "/cache", &sink, nullptr, nullptr, &control};
  std::unique_ptr<Dispatcher> dispatcher = std::make_unique<Dispatcher>(shell);

  void manage_state() {
    dispatcher->set_state(std::make_shared<AppState>(test::migrated_pool(dir), nullptr));
  }

  // Dispatches and waits for the answer; `accepted` tells what dispatch() returned.
  Reply call(const std::string& name, CommandPayload payload, bool* accepted = nullptr) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto fut = promise->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    CommandCall c{name, std::move(payload), [promise, calls](bool ok, const std::string& text) {
                    if (calls->fetch_add(1) == 0) {
                      promise->set_value({ok, text, std::this_thread::get_id()});
                    } else {
                      ADD_FAILURE() << "answered twice";
                    }
                  }};
    bool acc = dispatcher->dispatch(std::move(c));
    if (accepted) *accepted = acc;
    if (!acc) return {false, "", {}};
    return fut.get();
  }
  Reply call_json(const std::string& name, const std::string& json_text) {
    auto v = codec::parse_json(json_text);
    EXPECT_TRUE(v.ok()) << json_text;
    return call(name, v.ok() ? *v : nlohmann::json());
  }
};

struct ArgCase {
  const char* what;
  const char* command;
  const char* payload;
  bool ok;
  const char* answer;  // the result's JSON text, or the rejection's string
};

class ArgumentTexts : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentTexts, ReproducesTheAnswer) {
  manage_state();
  const auto& c = GetParam();
  Reply r = call_json(c.command, c.payload);
  EXPECT_EQ(r.ok, c.ok) << c.what;
  EXPECT_EQ(r.message(), c.answer) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentTexts,
    ::testing::Values(
        ArgCase{"required key absent", "get_source_image", "{}", false,
                "invalid args `id` for command `get_source_image`: command get_source_image "
                "missing required key id"},
        ArgCase{"required key null", "get_app_setting", R"({"key":null})", false,
                "invalid args `key` for command `get_app_setting`: invalid type: null, expected "
                "a string"},
        ArgCase{"u32 zero accepted", "get_cooccurring_tags", R"({"tagKey":"a","limit":0})", true,
                "[]"},
        ArgCase{"u32 max accepted", "get_cooccurring_tags", R"({"tagKey":"a","limit":4294967295})",
                true, "[]"},
        ArgCase{"u32 -1", "get_cooccurring_tags", R"({"tagKey":"a","limit":-1})", false,
                "invalid args `limit` for command `get_cooccurring_tags`: invalid value: "
                "integer `-1`, expected u32"},
        ArgCase{"u32 2^32", "get_cooccurring_tags", R"({"tagKey":"a","limit":4294967296})", false,
                "invalid args `limit` for command `get_cooccurring_tags`: invalid value: "
                "integer `4294967296`, expected u32"},
        ArgCase{"u32 2.5", "get_cooccurring_tags", R"({"tagKey":"a","limit":2.5})", false,
                "invalid args `limit` for command `get_cooccurring_tags`: invalid type: "
                "floating point `2.5`, expected u32"},
        ArgCase{"u32 5.0", "get_cooccurring_tags", R"({"tagKey":"a","limit":5.0})", false,
                "invalid args `limit` for command `get_cooccurring_tags`: invalid type: "
                "floating point `5.0`, expected u32"},
        ArgCase{"first failing argument wins", "create_persona", R"({"icon":5})", false,
                "invalid args `name` for command `create_persona`: command create_persona "
                "missing required key name"},
        ArgCase{"a later argument fails", "create_persona", R"({"name":"n","icon":5})", false,
                "invalid args `icon` for command `create_persona`: invalid type: integer `5`, "
                "expected a string"},
        ArgCase{"optional absent", "get_tag_catalog", "{}", true, "[]"},
        ArgCase{"optional null", "get_tag_catalog", R"({"personaId":null})", true, "[]"},
        ArgCase{"extra keys ignored", "get_app_setting",
                R"({"key":"nothing","extra":{"a":[1,2]},"more":null})", true, "null"},
        ArgCase{"array payload: required missing", "get_app_setting", R"(["key"])", false,
                "invalid args `key` for command `get_app_setting`: command get_app_setting "
                "missing required key key"},
        ArgCase{"array payload: no arguments needed", "list_personas", "[1,2]", true, "[]"},
        ArgCase{"record in array form", "search_vault_images_paginated",
                R"({"input":[null,false,[],"AND",null,[],null,5]})", true,
                R"({"items":[],"totalCount":0,"nextCursor":null,"tagsByImageId":{}})"},
        ArgCase{"record of the wrong kind", "search_vault_images_paginated", R"({"input":"x"})",
                false,
                "invalid args `input` for command `search_vault_images_paginated`: invalid "
                "type: string \"x\", expected struct VaultSearchInput"},
        ArgCase{"record with a missing field", "upsert_sync_record",
                R"({"provider":"p","record":{"path":"a","contentSha256":"x"}})", false,
                "invalid args `record` for command `upsert_sync_record`: missing field "
                "`sizeBytes`"},
        ArgCase{"list of records", "save_tag_translations",
                R"({"translations":[{"tagEn":"a","language":"ja","translatedText":"b"}]})", false,
                "invalid args `translations` for command `save_tag_translations`: missing "
                "field `source`"},
        ArgCase{"repeated argument key", "get_app_setting", R"({"key":"a","key":"b"})", false,
                "invalid args `key` for command `get_app_setting`: duplicate field `key`"},
        ArgCase{
            "repeated key inside a record", "upsert_sync_record",
            R"({"provider":"p","record":{"path":"a","path":"b","sizeBytes":1,"contentSha256":"x"}})",
            false,
            "invalid args `record` for command `upsert_sync_record`: duplicate field "
            "`path`"},
        ArgCase{"bool refuses 1", "set_sync_in_progress", R"({"active":1})", false,
                "invalid args `active` for command `set_sync_in_progress`: invalid type: "
                "integer `1`, expected a boolean"},
        ArgCase{"dev_log with a line", "dev_log", R"({"line":"hello"})", true, "null"},
        ArgCase{"dev_log without line", "dev_log", "{}", false,
                "invalid args `line` for command `dev_log`: command dev_log missing required "
                "key line"},
        ArgCase{"dev_log with a number", "dev_log", R"({"line":3})", false,
                "invalid args `line` for command `dev_log`: invalid type: integer `3`, "
                "expected a string"},
        ArgCase{"export kind refused inside its task", "save_export_file",
                R"({"kind":"JSON","suggestedName":"a","contents":""})", false,
                "invalid args `kind` for command `save_export_file`: unknown variant `JSON`, "
                "expected `json` or `csv`"}),
    [](const ::testing::TestParamInfo<ArgCase>& info) {
      std::string n;
      for (const char* p = info.param.what; *p; ++p) n += std::isalnum(*p) ? *p : '_';
      return n;
    });

TEST_F(DispatcherTest, NamesMatchWholeAndExactlyOrAreHandedBack) {
  manage_state();
  for (const char* name : {"list_persona", "List_personas", "list_personas ", " list_personas", "",
                           "plugin:event|listen", "no_such"}) {
    bool accepted = true;
    call(name, nlohmann::json::object(), &accepted);
    EXPECT_FALSE(accepted) << name;
  }
  EXPECT_EQ(Dispatcher::not_found_text("list_persona"), "Command list_persona not found");

  std::promise<Reply> p;
  dispatcher->dispatch_or_reject(
      {"no_such", nlohmann::json::object(), [&](bool ok, const std::string& text) {
         p.set_value({ok, text, {}});
       }});
  Reply r = p.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, R"("Command no_such not found")");
}

TEST_F(DispatcherTest, BytesPayloadFailsEveryArgumentButNotACommandWithoutOne) {
  manage_state();
  Reply r = call("get_tag_catalog", std::vector<uint8_t>{1, 2});
  EXPECT_EQ(r.message(),
            "invalid args `personaId` for command `get_tag_catalog`: command get_tag_catalog "
            "expected a value for key personaId but the IPC call used a bytes payload");
  Reply none = call("dev_log", std::vector<uint8_t>{});
  EXPECT_EQ(none.message(),
            "invalid args `line` for command `dev_log`: command dev_log expected a value for key "
            "line but the IPC call used a bytes payload");
  EXPECT_EQ(call("quit_app", std::vector<uint8_t>{}).text, "null");
}

TEST_F(DispatcherTest, StateIsCheckedBeforeArguments) {
  // No set_state yet: commands taking the state are refused whatever their arguments.
  for (const char* name : {"get_app_setting", "import_source_image", "apply_sync_bundle"}) {
    Reply r = call(name, nlohmann::json::object());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message().rfind(
                  std::string("state not managed for field `state` on command `") + name + "`", 0),
              0u)
        << r.message();
  }
  // Commands that take no state work without it.
  EXPECT_EQ(call_json("dev_log", R"({"line":"x"})").text, "null");
  EXPECT_EQ(call_json("set_sync_in_progress", R"({"active":false})").text, "null");
}

TEST_F(DispatcherTest, TaskCommandDecodesInsideItsTask) {
  manage_state();
  Reply dev = call_json("dev_log", R"({"line":"x"})");
  bool accepted = false;
  Reply r = call("import_source_image",
                 *codec::parse_json(R"({"sourcePath":"/nonexistent/a.png"})"), &accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(r.message(),
            "invalid args `importId` for command `import_source_image`: command "
            "import_source_image missing required key importId");
  EXPECT_NE(r.thread, dev.thread) << "a task must not run on the command thread";
  EXPECT_NE(r.thread, std::this_thread::get_id());
  EXPECT_FALSE(std::filesystem::exists(dir / "images"));
}

TEST_F(DispatcherTest, InCallCommandsRunOneAtATimeInArrivalOrder) {
  manage_state();
  constexpr int N = 200;
  std::mutex mu;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::latch done(N);
  std::latch queued(1);
  for (int i = 0; i < N; ++i) {
    nlohmann::json args = {{"key", "k"}, {"value", std::to_string(i)}};
    ASSERT_TRUE(dispatcher->dispatch({"set_app_setting", args, [&, i](bool ok, const std::string&) {
                                        EXPECT_TRUE(ok);
                                        // The first answer holds its lane until the rest are
                                        // queued: calls that pile up add no thread.
                                        if (i == 0) queued.wait();
                                        std::lock_guard lk(mu);
                                        order.push_back(i);
                                        threads.insert(std::this_thread::get_id());
                                        done.count_down();
                                      }}));
  }
  queued.count_down();
  done.wait();
  // Then calls that each find the queue empty: no lane but the command thread is there to wake.
  for (int i = 0; i < 20; ++i) {
    const Reply r = call_json("get_app_setting", R"({"key":"k"})");
    EXPECT_EQ(r.text, "\"199\"");
    threads.insert(r.thread);
  }
  EXPECT_EQ(threads.size(), 1u);
  for (int i = 0; i < N; ++i) ASSERT_EQ(order[i], i);
}

// While an in-call write waits for the database's write lock (held here by another connection,
// as a sync apply holds it), the reads queued behind it answer at once, however many writes
// wait before them; the writes keep their order, each starting once the one before has answered.
TEST_F(DispatcherTest, ReadsQueuedBehindAWaitingWriteAnswerAndWritesKeepTheirOrder) {
  manage_state();
  ASSERT_EQ(call_json("set_app_setting", R"({"key":"k","value":"before"})").text, "null");
  auto holder = db::Connection::open((dir / "quillnook.db").string());
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
  std::optional<db::LongWrite> long_write(std::in_place);

  struct Sent {
    std::string name;
    std::future<Reply> answer;
  };
  std::mutex mu;
  std::vector<std::string> answered;
  auto send = [&](const std::string& name, const std::string& json_text) {
    auto promise = std::make_shared<std::promise<Reply>>();
    Sent sent{name, promise->get_future()};
    CommandCall c{name, *codec::parse_json(json_text),
                  [&, promise, name, json_text](bool ok, const std::string& text) {
                    {
                      std::lock_guard lk(mu);
                      answered.push_back(name + " " + json_text);
                    }
                    promise->set_value({ok, text, std::this_thread::get_id()});
                  }};
    EXPECT_TRUE(dispatcher->dispatch(std::move(c)));
    return sent;
  };

  std::vector<Sent> writes;
  std::vector<std::string> expected;
  auto write = [&](const std::string& name, const std::string& json_text) {
    writes.push_back(send(name, json_text));
    expected.push_back(name + " " + json_text);
  };
  write("set_app_setting", R"({"key":"k","value":"one"})");
  Sent read_old = send("get_app_setting", R"({"key":"k"})");
  // More waiting writes than the dispatcher has threads to spare.
  for (int i = 0; i < 12; ++i) {
    write("set_app_setting", R"({"key":"k","value":"w)" + std::to_string(i) + R"("})");
  }
  write("create_persona", R"({"name":"Ann"})");
  Sent reads[] = {send("list_personas", "{}"), send("get_app_setting", R"({"key":"k"})"),
                  send("list_dirty_personas", R"({"since":""})")};
  // The reads behind the waiting writes answer, from what was committed before them. Nothing
  // commits until they have, so a read queued behind the writes would never answer.
  EXPECT_EQ(read_old.answer.get().text, R"("before")");
  for (Sent& r : reads) EXPECT_TRUE(r.answer.get().ok) << r.name;
  // The reads answered once the first write had begun to wait for the lock, which it holds
  // until the commit below: no write can have answered yet.
  for (Sent& w : writes) {
    EXPECT_EQ(w.answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << w.name;
  }

  ASSERT_TRUE(holder->exec("COMMIT").ok());
  for (Sent& w : writes) {
    EXPECT_TRUE(w.answer.get().ok) << w.name;
  }
  long_write.reset();
  {
    std::lock_guard lk(mu);
    std::vector<std::string> answered_writes;
    for (const auto& a : answered) {
      if (a.rfind("set_app_setting", 0) == 0 || a.rfind("create_persona", 0) == 0) {
        answered_writes.push_back(a);
      }
    }
    EXPECT_EQ(answered_writes, expected);
  }
  EXPECT_EQ(call_json("get_app_setting", R"({"key":"k"})").text, R"("w11")");
  EXPECT_EQ(call_json("list_personas", "{}").text.find("Ann") != std::string::npos, true);
}

// Ending the dispatcher while writes are still queued and several threads wait idle beside the
// one running them (threads started for reads behind a write that waited for the lock): every
// queued call still runs and answers, and every thread ends, so the end does not hang.
TEST_F(DispatcherTest, EndingWithQueuedWritesAndIdleThreadsRunsThemAllAndReturns) {
  manage_state();
  for (int round = 0; round < 20; ++round) {
    auto holder = db::Connection::open((dir / "quillnook.db").string());
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
    std::mutex mu;
    std::condition_variable cv;
    int answered = 0;
    auto send = [&](const std::string& name, const std::string& json_text) {
      EXPECT_TRUE(
          dispatcher->dispatch({name, *codec::parse_json(json_text), [&](bool, const std::string&) {
                                  std::lock_guard lk(mu);
                                  ++answered;
                                  cv.notify_all();
                                }}));
    };
    int sent = 0;
    send("set_app_setting", R"({"key":"k","value":"first"})");
    ++sent;
    for (int i = 0; i < 6; ++i, ++sent) send("list_personas", "{}");
    for (int i = 0; i < 6; ++i, ++sent) {
      send("set_app_setting", R"({"key":"k","value":"w)" + std::to_string(i) + R"("})");
    }
    // The six reads answer once the first write waits for the lock; their threads then wait
    // idle beside it.
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return answered == 6; });
    }
    ASSERT_TRUE(holder->exec("COMMIT").ok());
    dispatcher.reset();
    std::lock_guard lk(mu);
    EXPECT_EQ(answered, sent) << "round " << round;
    dispatcher = std::make_unique<Dispatcher>(shell);
    manage_state();
  }
}

TEST_F(DispatcherTest, AppSettingCommandsFollowTheStore) {
  manage_state();
  EXPECT_EQ(call_json("get_app_setting", R"({"key":"never"})").text, "null");
  EXPECT_EQ(call_json("set_app_setting", R"({"key":"k","value":"one"})").text, "null");
  EXPECT_EQ(call_json("set_app_setting", R"({"key":"k","value":"t\"wo\n"})").text, "null");
  EXPECT_EQ(call_json("get_app_setting", R"({"key":"k"})").text, R"("t\"wo\n")");
  EXPECT_EQ(call_json("set_app_setting", R"({"key":"e","value":""})").text, "null");
  EXPECT_EQ(call_json("get_app_setting", R"({"key":"e"})").text, R"("")");
  EXPECT_EQ(call_json("delete_app_setting", R"({"key":"k"})").text, "null");
  EXPECT_EQ(call_json("delete_app_setting", R"({"key":"k"})").text, "null");
  EXPECT_EQ(call_json("get_app_setting", R"({"key":"k"})").text, "null");
}

TEST_F(DispatcherTest, AStoreFailureAnswersTheAppErrorText) {
  manage_state();
  {
    // Drop the table under the store: the body's database error reaches the page as text.
    auto pool = test::migrated_pool(dir);
    auto conn = *pool.get();
    ASSERT_TRUE(conn->exec("DROP TABLE app_settings").ok());
  }
  Reply r = call_json("get_app_setting", R"({"key":"k"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message().rfind("database error: ", 0), 0u) << r.message();
}

TEST_F(DispatcherTest, QuitClearsTheSyncAndImportFlagsBeforeAskingToExit) {
  SYNC_IN_PROGRESS = true;
  IMPORTS_QUEUED = true;
  Reply r = call("quit_app", nlohmann::json::object());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  std::lock_guard lk(control.mu);
  ASSERT_EQ(control.exits, std::vector<int>{0});
  EXPECT_FALSE(control.flag_at_exit);
  EXPECT_FALSE(SYNC_IN_PROGRESS.load());
  EXPECT_FALSE(IMPORTS_QUEUED.load());
}

TEST_F(DispatcherTest, SetSyncInProgressAndSetImportsQueuedStoreTheirFlags) {
  for (auto [command, flag] : {std::pair{"set_sync_in_progress", &SYNC_IN_PROGRESS},
                               std::pair{"set_imports_queued", &IMPORTS_QUEUED}}) {
    EXPECT_EQ(call_json(command, R"({"active":true})").text, "null") << command;
    EXPECT_TRUE(flag->load()) << command;
    EXPECT_EQ(call_json(command, R"({"active":false})").text, "null") << command;
    EXPECT_FALSE(flag->load()) << command;
  }
}

TEST_F(DispatcherTest, EveryAcceptedCallIsAnsweredOnceUnderConcurrentLoad) {
  manage_state();
  constexpr int N = 300;
  std::atomic<int> answers{0};
  std::latch done(N);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = t; i < N; i += 4) {
        const char* name = (i % 3 == 0)   ? "save_export_file"
                           : (i % 3 == 1) ? "dev_log"
                                          : "get_app_setting";
        nlohmann::json args = {{"key", "a"}, {"line", "x"}};
        ASSERT_TRUE(dispatcher->dispatch({name, args, [&](bool, const std::string&) {
                                            answers++;
                                            done.count_down();
                                          }}));
      }
    });
  }
  for (auto& s : senders) s.join();
  done.wait();
  dispatcher.reset();  // drains and joins
  EXPECT_EQ(answers.load(), N);
}

TEST(TaskPool, RunsAtLeastFourJobsAtOnce) {
  TaskPool pool(1);  // asks for fewer; gets the minimum
  EXPECT_GE(pool.threads(), 4u);
  std::latch all_running(4);
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    pool.post([&] {
      all_running.count_down();
      all_running.wait();  // only returns when four jobs run at the same time
      finished++;
    });
  }
  pool.join();
  EXPECT_EQ(finished.load(), 4);
}

TEST(Events, NamesAreCheckedAndPayloadsWrittenByTheirWriters) {
  RecordingSink sink;
  Shell shell;
  shell.events = &sink;
  EXPECT_TRUE(emit_thumbnail_ready(shell, "id-1").ok());
  EXPECT_TRUE(emit_thumbnails_ready(shell, {"a", "b"}).ok());
  EXPECT_TRUE(emit_sync_close_requested(shell).ok());
  EXPECT_TRUE(emit_oauth_result(shell, "oauth-callback-gdrive",
                                OauthLoopbackResult{"c", std::nullopt, std::nullopt, false})
                  .ok());
  for (const char* bad : {"", "has space", "dot.name", "ünï", "a\nb"}) {
    EXPECT_FALSE(emit_event(shell, bad, nullptr).ok()) << bad;
  }
  EXPECT_TRUE(emit_event(shell, "a-Z_0/9:x", nullptr).ok());
  ASSERT_EQ(sink.events.size(), 5u);
  EXPECT_EQ(sink.events[0].first, "source-image-thumbnail-ready");
  EXPECT_EQ(sink.events[0].second, nlohmann::json({{"sourceImageId", "id-1"}}));
  EXPECT_EQ(sink.events[1].second, nlohmann::json::parse(R"({"sourceImageIds":["a","b"]})"));
  EXPECT_EQ(sink.events[2].first, "sync-close-requested");
  EXPECT_TRUE(sink.events[2].second.is_null());
  EXPECT_EQ(sink.events[3].second,
            nlohmann::json::parse(R"({"code":"c","state":null,"error":null,"timedOut":false})"));
  Shell no_sink;
  EXPECT_FALSE(emit_thumbnail_ready(no_sink, "x").ok());
}

// A detached job holds a copy of the shell handle and may emit after the window's owner has
// gone; with the gate closed first, nothing reaches the freed sink (ASan would catch it).
TEST(Events, AClosedGateDropsWhatALaterCopyEmits) {
  auto sink = std::make_unique<RecordingSink>();
  Shell owner;
  owner.events = sink.get();
  owner.event_gate = std::make_shared<EventGate>();
  std::atomic<int> emitted{0};
  std::atomic<bool> stop{false};
  std::thread job([copy = owner, &emitted, &stop] {
    while (!stop) {
      EXPECT_TRUE(emit_thumbnail_ready(copy, "late").ok());
      ++emitted;
    }
  });
  while (emitted == 0) std::this_thread::yield();
  owner.event_gate->close();
  const size_t delivered = sink->events.size();
  EXPECT_GT(delivered, 0u);
  sink.reset();
  // The job goes on emitting after the sink is gone.
  const int at_reset = emitted;
  while (emitted < at_reset + 100) std::this_thread::yield();
  stop = true;
  job.join();
}

}  // namespace
}  // namespace qn

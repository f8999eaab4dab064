// quillnook-devserver as a process, checked over HTTP the way a browser test or a shell uses
// it: commands, the page with its policy, asset scopes, shell commands and the test controls,
// events, the reset's in-process restart, and quitting.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "base/encoding.h"
#include "db/sqlite.h"
#include "host/shell_api.h"
#include "shell/page/assets.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The page is written with this text and the policy test hashes it again, so both must use the
// same bytes.
const std::string INLINE_SCRIPT = "document.title = 'booted';";

// Runs a real devserver process per test, on a temporary folder and a port the system picks.
// start() learns the port from the first line of output and points the client at it; TearDown ends
// the process unless pid says it has already been waited for.
class Devserver : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(ui / "index.html",
                     "<!doctype html><html><head><script>" + INLINE_SCRIPT +
                         "</script><script type=\"module\" src=\"/assets/app.js\"></script>"
                         "</head><body></body></html>");
    test::write_file(ui / "assets" / "app.js", "console.log('app')");
    start();
  }
  void TearDown() override {
    // pid is -1 once a test has waited for the server itself. Signalling -1 would reach every
    // process the user may signal, so the check must stay.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts a devserver on `data` with its standard output (and, when asked, its errors) going
  // to the write end of `out`, which this closes.
  pid_t spawn_server(int out[2], bool with_errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // With the errors in the same pipe, a caller can read why a server refused to start. Without
    // it they go to the test's own error output.
    if (with_errors) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string home = (tmp / "home").string();
    // The child gets a home and XDG folders inside the temporary folder, so it stays away from
    // those of the user running the tests.
    std::vector<std::string> env_text = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                         "XDG_CACHE_HOME=" + home + "/cache"};
    for (char** e = environ; *e; ++e) {
      std::string_view v = *e;
      // The inherited values are left out, since a second HOME or XDG entry would leave it open
      // which one the child sees.
      if (!v.starts_with("HOME=") && !v.starts_with("XDG_")) env_text.emplace_back(v);
    }
    std::vector<char*> env;
    env.reserve(env_text.size() + 1);
    // These pointers lead into the strings of env_text, which is complete by now; adding to it
    // after this loop could leave them dangling.
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    std::vector<std::string> args = {QN_DEVSERVER_BIN, "--data-dir", data.string(), "--port", "0",
                                     "--ui",           ui.string()};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of both arrays by their closing null pointer.
    argv.push_back(nullptr);
    pid_t spawned = -1;
    // posix_spawn returns the error number itself, and zero for success. On failure the pid stays
    // -1, which start() checks.
    EXPECT_EQ(posix_spawn(&spawned, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // As long as this process holds the write end open, a read from the pipe would not end when
    // the child exits, and a server that died early would hang the test.
    close(out[1]);
    return spawned;
  }

  void start() {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid = spawn_server(out, false);
    ASSERT_GT(pid, 0);
    std::string line;
    // Read one byte at a time up to the line break. If the server ends first, the loop ends too,
    // and the match below fails and shows what had come.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::smatch m;
    // The whole line has to match, and the digits after the last colon are the port: a line ending
    // in ":43121" gives 43121.
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
        << "first line: " << line;
    port = std::stoi(m[1]);
    // Made anew on every start, because a restarted server listens on another port.
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(30, 0);
  }

  // The envelope's text, exactly as the devserver wrote it.
  std::string invoke(const std::string& command, const std::string& body = "{}") {
    // The name is percent-encoded as one path segment, so "plugin:window|close" is sent as
    // "plugin%3Awindow%7Cclose".
    auto r =
        client->Post("/invoke/" + test::encode_uri_component(command), body, "application/json");
    EXPECT_TRUE(r) << command;
    if (!r) return {};
    // Refused and unknown commands are answered with 200 as well; success or failure is told by
    // the status field inside the envelope.
    EXPECT_EQ(r->status, 200);
    return r->body;
  }
  json invoke_json(const std::string& command, const std::string& body = "{}") {
    return json::parse(invoke(command, body));
  }
  // A bare connection to the devserver, for requests a client library would not send.
  int connect_raw() const {
    // The descriptor belongs to the caller, who has to close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }
  int exit_status() {
    int status = 0;
    // Waits until the server has ended and then clears pid, so TearDown does not signal a process
    // id that may since belong to another process. An end by a signal gives -1, so 0 can only be a
    // normal exit.
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Declared first because data and ui are built from it, and members are initialised in the order
  // of their declaration.
  test::TempDir tmp;
  fs::path data = tmp / "com.quillnook.app";
  fs::path ui = tmp / "ui";
  pid_t pid = -1;
  int port = 0;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(Devserver, AnswersCommandsInTheResultEnvelope) {
  EXPECT_EQ(invoke("set_app_setting", R"({"key":"k","value":"v"})"),
            R"({"status":"ok","data":null})");
  EXPECT_EQ(invoke("get_app_setting", R"({"key":"k"})"), R"({"status":"ok","data":"v"})");
  EXPECT_EQ(invoke("no_such"), R"({"status":"error","error":"Command no_such not found"})");
  // A repeated key is an error; neither the first nor the last value wins silently.
  EXPECT_EQ(invoke("get_app_setting", R"({"key":"k","key":"j"})"),
            R"({"status":"error","error":"invalid args `key` for command `get_app_setting`: )"
            R"(duplicate field `key`"})");
  EXPECT_EQ(invoke_json("get_app_setting", "{\"key\":")["status"], "error");
  auto bytes = client->Post("/invoke/get_app_setting", "\x01\x02", "application/octet-stream");
  ASSERT_TRUE(bytes);
  // The doubled word is right: the argument this command is missing is itself called "key".
  EXPECT_EQ(json::parse(bytes->body)["error"],
            "invalid args `key` for command `get_app_setting`: command get_app_setting expected a "
            "value for key key but the IPC call used a bytes payload");
  EXPECT_EQ(invoke_json("get_runtime_info")["data"]["appVersion"], "0.1.0");
}

TEST_F(Devserver, CallsInFlightTogetherAreEachAnsweredOnce) {
  std::vector<std::thread> threads;
  threads.reserve(16);
  std::mutex mu;
  std::vector<std::string> answers;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own connection and its own setting. It waits for the set before it
      // asks, so its answer must be the value it wrote itself.
      httplib::Client own("127.0.0.1", port);
      std::string key = std::string("k").append(std::to_string(i));
      own.Post("/invoke/set_app_setting", json{{"key", key}, {"value", key}}.dump(),
               "application/json");
      auto r = own.Post("/invoke/get_app_setting", json{{"key", key}}.dump(), "application/json");
      std::lock_guard lk(mu);
      // The vector is shared, hence the lock. A call without an answer still adds an entry, so the
      // count stays 16 and the search below names the missing value.
      answers.push_back(r ? r->body : "no answer");
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(answers.size(), 16u);
  std::sort(answers.begin(), answers.end());
  // Sixteen answers that contain all of k0 to k15 leave no room for a duplicate or for an answer
  // given to the wrong caller.
  for (int i = 0; i < 16; ++i) {
    EXPECT_NE(std::find(answers.begin(), answers.end(),
                        R"({"status":"ok","data":"k)" + std::to_string(i) + "\"}"),
              answers.end());
  }
}

TEST_F(Devserver, ServesThePageWithThePolicyAndAssetsInScopeOnly) {
  // The ui folder has no such file. The route is answered with the page itself, so reloading an
  // address inside the app works.
  auto page = client->Get("/settings/general");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  std::string policy = page->get_header_value("Content-Security-Policy");
  // The policy lists the hash of the script file before that of the inline script, both after the
  // fixed sources; the text is compared in that order.
  EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' " +
                        page::csp_hash_source("console.log('app')") + " " +
                        page::csp_hash_source(INLINE_SCRIPT)),
            std::string::npos)
      << policy;
  auto script = client->Get("/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  EXPECT_FALSE(script->has_header("Content-Security-Policy"));

  // The space, the umlaut and above all the "#" need encoding: sent as it is, "#" would start a
  // fragment and cut the path short.
  test::write_file(data / "images" / "a b" / "ü#1.png", "\x89PNG\r\n\x1a\n....");
  auto image = client->Get(
      "/asset/" + test::encode_uri_component((data / "images" / "a b" / "ü#1.png").string()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
  // The first names the database directly. The second starts inside images and steps out again
  // with encoded slashes, so comparing the start of the path would not be enough to refuse it.
  for (const std::string& refused :
       {test::encode_uri_component((data / "quillnook.db").string()),
        test::encode_uri_component(data.string()) + "%2Fimages%2F..%2Fquillnook.db"}) {
    auto r = client->Get("/asset/" + refused);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << refused;
  }
}

// Loopback answers go out as they are, even to a client that offers brotli or gzip (as a
// browser does): compressing the larger answers took seconds.
TEST_F(Devserver, AnswersUncompressedWhateverTheClientAccepts) {
  httplib::Client raw("127.0.0.1", port);
  // Keeps the client from unpacking a body before the test sees it, so the bodies compared below
  // are the bytes that were sent.
  raw.set_decompress(false);
  const httplib::Headers offer = {{"Accept-Encoding", "gzip, deflate, br, zstd"}};
  auto command = raw.Post("/invoke/list_personas", offer, "{}", "application/json");
  auto script = raw.Get("/assets/app.js", offer);
  auto page = raw.Get("/", offer);
  // Pointers are used because httplib's results can be moved but not copied.
  for (const auto* r : {&command, &script, &page}) {
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->status, 200);
    EXPECT_FALSE((*r)->has_header("Content-Encoding"))
        << (*r)->get_header_value("Content-Encoding");
  }
  EXPECT_EQ(command->body, R"({"status":"ok","data":[]})");
  EXPECT_EQ(script->body, "console.log('app')");
}

TEST_F(Devserver, TheTestShellAnswersShellCommandsAndRecordsThem) {
  EXPECT_EQ(invoke("plugin:window|set_title", R"({"title":"x"})"),
            R"({"status":"error","error":"Command plugin:window|set_title not allowed by ACL"})");
  EXPECT_EQ(invoke("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})"),
            R"({"status":"error","error":"Not allowed to open url file:///etc/passwd"})");
  EXPECT_EQ(invoke("plugin:opener|open_url", R"({"url":"https://example.org"})"),
            R"({"status":"ok","data":null})");
  EXPECT_EQ(invoke("plugin:window|minimize"), R"({"status":"ok","data":null})");

  test::write_file(data / "images" / "i.png", "pixels");
  // JSON cannot carry raw bytes, so file content comes as base64 text, and the "bytes" flag tells
  // the caller to decode it.
  json read = invoke_json("plugin:fs|read_file",
                          json{{"path", (data / "images" / "i.png").string()}}.dump());
  EXPECT_EQ(read["bytes"], true);
  EXPECT_EQ(encoding::base64_decode(read["data"].get<std::string>()), "pixels");

  // Queues the answers for the next two dialogs. The first call takes the two paths, the second
  // takes null, which is what a cancelled dialog gives.
  auto queued = client->Post("/test/dialog", R"({"answers":[["/x/a.png","/x/b.png"],null]})",
                             "application/json");
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->status, 200);
  std::string open =
      R"({"options":{"multiple":true,"filters":[{"name":"Images","extensions":["png"]}]}})";
  EXPECT_EQ(invoke("plugin:dialog|open", open),
            R"({"status":"ok","data":["/x/a.png","/x/b.png"]})");
  EXPECT_EQ(invoke("plugin:dialog|open", open), R"({"status":"ok","data":null})");

  auto log = client->Get("/test/log");
  ASSERT_TRUE(log);
  json entries = json::parse(log->body);
  // Four entries: the opened address, the minimize and the two dialogs. The two refused commands
  // and the file read leave no entry.
  ASSERT_EQ(entries.size(), 4u) << log->body;
  EXPECT_EQ(entries[0],
            json::parse(R"({"plugin":"opener","command":"open_url","url":"https://example.org"})"));
  EXPECT_EQ(entries[1], json::parse(R"({"plugin":"window","command":"minimize"})"));
  EXPECT_EQ(entries[2]["answer"], json::parse(R"(["/x/a.png","/x/b.png"])"));
  EXPECT_EQ(entries[3]["answer"], nullptr);
}

TEST_F(Devserver, AShellCallsByteBodyComesFramedAfterItsArguments) {
  // Builds the frame: the length of the arguments in four bytes, highest first, then the
  // arguments, then the file bytes. The length is passed separately so that a test can claim a
  // wrong one. A length of 300 is sent as the bytes 0, 0, 1 and 44.
  auto framed = [](const std::string& args, const std::string& bytes, size_t claimed) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(claimed >> shift));
    return out + args + bytes;
  };
  auto post = [&](const std::string& body) {
    auto r = client->Post("/invoke/plugin%3Afs%7Cwrite_files", body, "application/octet-stream");
    EXPECT_TRUE(r);
    return r ? json::parse(r->body) : json();
  };
  const std::string args =
      R"({"files":[{"path":"images/f/f.bin","size":3}],"options":{"baseDir":"AppData","recursive":true}})";
  // The length has to be given, because the text starts with a zero byte and would otherwise be
  // taken as empty.
  const std::string raw("\0\xff\n", 3);
  EXPECT_EQ(post(framed(args, raw, args.size())), json::parse(R"({"status":"ok","data":null})"));
  EXPECT_EQ(test::read_file(data / "images" / "f" / "f.bin"), raw);

  // A frame whose arguments run past its end, or cut bytes: an error, nothing written.
  fs::remove_all(data / "images" / "f");
  // Three bytes follow the arguments, so a claim of ten more runs seven past the end of the body.
  EXPECT_EQ(post(framed(args, raw, args.size() + 10))["error"],
            "the request body is cut short of its arguments");
  // Two bytes do not even hold the four-byte length.
  EXPECT_EQ(post(std::string("\0\0", 2))["error"],
            "the request body is cut short of its arguments");
  // The frame itself is right here, but the arguments announce a file of 3 bytes and only 2
  // follow.
  EXPECT_EQ(post(framed(args, raw.substr(0, 2), args.size()))["error"],
            "invalid args `files` for command `write_files`: the files' sizes need more than the 2 "
            "bytes sent");
  // Not even the folder may come back, so the sizes must be checked before anything is created.
  EXPECT_FALSE(fs::exists(data / "images" / "f"));
}

TEST_F(Devserver, StreamsEventsForDropsAndAHeldClose) {
  // Guards received and ended, which the reader thread writes while the test thread waits on them.
  std::mutex mu;
  std::condition_variable arrived;
  std::string received;
  bool ended = false;
  std::thread reader([&] {
    httplib::Client stream("127.0.0.1", port);
    stream.set_read_timeout(10, 0);
    stream.Get("/events", [&](const char* data, size_t n) {
      std::lock_guard lk(mu);
      received.append(data, n);
      arrived.notify_all();
      // Returning false cancels the request. The event stream has no end of its own, so this is
      // what lets Get return and the thread finish.
      return received.find("sync-close-requested") == std::string::npos;
    });
    std::lock_guard lk(mu);
    // Set however Get returned, also after its ten-second timeout, so wait_for gives up instead of
    // waiting for ever.
    ended = true;
    arrived.notify_all();
  });
  // Until the text has come, or the stream has ended without it.
  auto wait_for = [&](const std::string& text) {
    std::unique_lock lk(mu);
    arrived.wait(lk, [&] { return ended || received.find(text) != std::string::npos; });
    return received.find(text) != std::string::npos;
  };
  // The greeting shows that the stream is established. A drop posted earlier could be sent before
  // anyone is listening.
  ASSERT_TRUE(wait_for(": connected"));
  auto drop = client->Post("/test/drop", R"({"paths":["/home/u/a.png"]})", "application/json");
  ASSERT_TRUE(drop);
  // With a sync marked as running, the close below is held back and announced as an event, and the
  // window stays.
  EXPECT_EQ(invoke("set_sync_in_progress", R"({"active":true})"), R"({"status":"ok","data":null})");
  EXPECT_EQ(invoke("plugin:window|close"), R"({"status":"ok","data":null})");
  ASSERT_TRUE(wait_for("sync-close-requested"));
  // After the join no other thread touches received, so the checks below read it without the lock.
  reader.join();
  // One posted drop plays the whole gesture: enter, over and drop, in that order. The position is
  // written as 0.0 and not 0, and the text is compared as it stands.
  EXPECT_NE(received.find("event: shell://drag-enter\ndata: "
                          R"({"paths":["/home/u/a.png"],"position":{"x":0.0,"y":0.0}})"
                          "\n\nevent: shell://drag-over\n"),
            std::string::npos)
      << received;
  EXPECT_NE(received.find("event: shell://drag-drop\ndata: "), std::string::npos);
  EXPECT_NE(received.find("event: sync-close-requested\ndata: null\n\n"), std::string::npos);
  json log = json::parse(client->Get("/test/log")->body);
  EXPECT_EQ(log.back(), json::parse(R"({"plugin":"window","command":"close","heldBack":true})"));
}

TEST_F(Devserver, CloseWindowControlAsksTheCloseGuard) {
  auto close = [&] {
    auto res = client->Post("/test/close-window", "", "application/json");
    return res ? res->body : std::string("no answer");
  };
  // With no sync running the close goes through, yet the server keeps answering: in the devserver,
  // closing the window does not end the process.
  EXPECT_EQ(close(), R"({"status":"ok","data":{"heldBack":false}})");
  EXPECT_EQ(invoke("set_sync_in_progress", R"({"active":true})"), R"({"status":"ok","data":null})");
  EXPECT_EQ(close(), R"({"status":"ok","data":{"heldBack":true}})");
  json log = json::parse(client->Get("/test/log")->body);
  // The control leaves the same log entry as the page's own close command, so both pass through
  // the same guard.
  EXPECT_EQ(log.back(), json::parse(R"({"plugin":"window","command":"close","heldBack":true})"));
}

TEST_F(Devserver, AnswersOnlyItsOwnHostAndOrigin) {
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const std::string local = "localhost:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string host;
    std::optional<std::string> origin;
    int status;
  };
  // The host must be the server's own address or localhost, each with its port. An origin may be
  // absent, as with a shell, but one that is sent must be the server's own. One wrong value is
  // enough for 403.
  const std::vector<Case> cases = {
      {"its own address, no origin (a shell)", own, std::nullopt, 200},
      {"localhost with its port", local, std::nullopt, 200},
      {"its own page", own, "http://" + own, 200},
      {"its own page under localhost", local, "http://" + local, 200},
      {"another name resolving here", "rebound.example:" + std::to_string(port), std::nullopt, 403},
      {"its address on another port", "127.0.0.1:1", std::nullopt, 403},
      {"no port", "127.0.0.1", std::nullopt, 403},
      {"a page of another origin", own, "http://evil.example", 403},
      {"an opaque origin", own, "null", 403},
      {"another port's page", own, "http://127.0.0.1:1", 403},
  };
  for (const auto& c : cases) {
    // One command, one test control and one page file, so the rule is seen to cover all three
    // kinds of request. Ten cases make thirty requests.
    for (const std::string path : {"/invoke/get_api_key", "/test/keychain", "/index.html"}) {
      httplib::Headers headers = {{"Host", c.host}};
      // Without an origin the header is left out altogether; an empty or "null" value would be a
      // different case.
      if (c.origin) headers.emplace("Origin", *c.origin);
      auto r = path == "/index.html"
                   ? client->Get(path, headers)
                   : client->Post(
                         path, headers,
                         path == "/test/keychain" ? R"({"mode":"ok"})" : R"({"provider":"gemini"})",
                         "application/json");
      ASSERT_TRUE(r) << c.what << " " << path;
      EXPECT_EQ(r->status, c.status) << c.what << " " << path;
    }
  }
}

TEST_F(Devserver, IdleAndHalfSentConnectionsAreClosedAndCommandsGoOn) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_raw();
    // Every tenth connection, 20 of the 200, promises a body of two bytes and sends one. The other
    // 180 send nothing at all.
    if (i % 10 == 0) {
      const std::string half =
          "POST /invoke/get_runtime_info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nContent-Length: 2\r\n\r\n{";
      ASSERT_EQ(::send(fd, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
    }
    idle.push_back(fd);
  }
  // The server ends every one of them by itself: each read here ends with the server's close.
  for (int fd : idle) {
    char buffer[512];
    ssize_t got;
    // Any answer to a half-sent request is read and dropped first. recv gives 0 for an orderly
    // close and -1 for an error, so the check below tells the two apart.
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    }
    EXPECT_EQ(got, 0) << "a connection left open";
    ::close(fd);
  }
  EXPECT_EQ(invoke_json("get_runtime_info")["status"], "ok");
}

// A busy client sending a large body may pause for longer than a connection may stay idle
// between requests: a request under way is read whole as long as it moves.
TEST_F(Devserver, ALargeBodyThatPausesLongerThanTheIdleLimitIsReadWhole) {
  // The size has to equal the bytes built below: 12 * 1024 * 1024 = 12582912.
  const std::string args =
      R"({"files":[{"path":"images/big/big.bin","size":12582912}],"options":{"baseDir":"AppData","recursive":true}})";
  std::string bytes(size_t{12} * 1024 * 1024, '\0');
  // The first term repeats every 256 bytes, and the second adds one for each block of 4096.
  // Neighbouring blocks therefore differ, and a lost, doubled or swapped one changes the file.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  std::string body;
  for (int shift = 24; shift >= 0; shift -= 8)
    body.push_back(static_cast<char>(args.size() >> shift));
  body += args + bytes;
  // "Connection: close" makes the server end the connection after its answer, which is what ends
  // the read loop below. The length counts the four-byte prefix, the arguments and the file bytes.
  const std::string head =
      "POST /invoke/plugin%3Afs%7Cwrite_files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  const int fd = connect_raw();
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Three parts with a pause of a second and a half before each of the last two.
  const size_t part = body.size() / 3 + 1;
  for (size_t at = 0; at < body.size(); at += part) {
    if (at > 0) std::this_thread::sleep_for(1500ms);
    const size_t n = std::min(part, body.size() - at);
    // send may take fewer bytes than it was offered, so it is repeated until the part is out.
    for (size_t sent = 0; sent < n;) {
      // MSG_NOSIGNAL turns writing to a closed connection into a return value of -1. Without it
      // the signal would end the test program before the assertion could speak.
      const ssize_t k = ::send(fd, body.data() + at + sent, n - sent, MSG_NOSIGNAL);
      ASSERT_GT(k, 0) << "the server closed the connection while the body was paused";
      sent += static_cast<size_t>(k);
    }
  }
  std::string answer;
  char buf[4096];
  for (ssize_t k; (k = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<size_t>(k));
  ::close(fd);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // answer begins with the status line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\n{\"status\":\"ok\",\"data\":null}"), std::string::npos) << answer;
  EXPECT_EQ(test::read_file(data / "images" / "big" / "big.bin"), bytes);
}

TEST_F(Devserver, ManyOpenEventStreamsLeaveRoomForCommands) {
  // Pages that went away without closing, tabs left open: each stream is a raw connection that
  // asked for /events and reads nothing more.
  std::vector<int> streams;
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_raw();
    const std::string request =
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    streams.push_back(fd);
  }
  // Every stream taken in: each has its greeting.
  for (int fd : streams) {
    std::string got;
    char buf[256];
    ssize_t n = 0;
    // Reads until the greeting is complete, since it may come in pieces after the response
    // headers. Waiting for it on all 64 makes sure the server holds every stream before the
    // commands are tried.
    while (got.find(": connected") == std::string::npos &&
           (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      got.append(buf, static_cast<size_t>(n));
    }
    ASSERT_NE(got.find(": connected"), std::string::npos) << got;
  }
  // The short timeouts make a starved command fail within seconds instead of after the fixture's
  // thirty.
  httplib::Client quick("127.0.0.1", port);
  quick.set_read_timeout(5, 0);
  quick.set_connection_timeout(5, 0);
  for (int i = 0; i < 3; ++i) {
    auto r = quick.Post("/invoke/get_runtime_info", "{}", "application/json");
    ASSERT_TRUE(r) << "a command starved by open event streams";
    EXPECT_EQ(json::parse(r->body)["status"], "ok");
  }
  // A stream opened now still gets its greeting.
  httplib::Client latest("127.0.0.1", port);
  latest.set_read_timeout(5, 0);
  std::string greeting;
  latest.Get("/events", [&](const char* data, size_t n) {
    greeting.append(data, n);
    // The first piece is enough; returning false ends a request that would otherwise stay open.
    return false;
  });
  EXPECT_EQ(greeting.rfind(": connected", 0), 0u) << greeting;
  // Closed after the checks, so all 64 streams are open while the commands and the new stream are
  // tried.
  for (int fd : streams) ::close(fd);
}

TEST_F(Devserver, TheKeychainPlaysTheScriptedMode) {
  auto set = [&](const char* mode) {
    auto r = client->Post("/test/keychain", json{{"mode", mode}}.dump(), "application/json");
    // No answer counts as 0, which matches none of the expected statuses.
    return r ? r->status : 0;
  };
  EXPECT_EQ(set("cancel"), 200);
  // A cancelled unlock is a result and not an error: the envelope says ok and the data says what
  // happened.
  EXPECT_EQ(invoke("unlock_secure_storage"), R"({"status":"ok","data":"canceled"})");
  EXPECT_EQ(set("ok"), 200);
  EXPECT_EQ(invoke("retry_secure_storage_unlock"), R"({"status":"ok","data":"unlocked"})");
  EXPECT_EQ(invoke("set_api_key", R"({"provider":"openai","apiKey":"sk-1"})"),
            R"({"status":"ok","data":null})");
  EXPECT_EQ(set("maybe"), 400);
}

TEST_F(Devserver, AResetRestartsInProcessWithTheDataWiped) {
  EXPECT_EQ(invoke("set_app_setting", R"({"key":"k","value":"v"})"),
            R"({"status":"ok","data":null})");
  // The setting and this file stand for the two kinds of data, in the database and on disk, that
  // the reset must remove.
  test::write_file(data / "images" / "old.png", "x");
  EXPECT_EQ(invoke("reset_local_data"), R"({"status":"ok","data":null})");
  // Sent through the same client to the same port, so the restarted server must have kept
  // listening there.
  EXPECT_EQ(invoke("get_app_setting", R"({"key":"k"})"), R"({"status":"ok","data":null})");
  EXPECT_FALSE(fs::exists(data / "images"));
  // The marker of a requested reset lies beside the data folder, not in it. Left behind, it would
  // outlive the wipe.
  EXPECT_FALSE(fs::exists(tmp / ".quillnook-reset-requested"));
  EXPECT_TRUE(fs::exists(data / "quillnook.db"));
}

// A server killed after imports, its database then damaged in each of the ways a real one is
// lost: rows deleted, the file emptied, or a copy of the folder taken while the server ran,
// without the write-ahead log. The next start keeps every imported picture, byte for byte.
TEST_F(Devserver, PicturesOfAKilledServerOutliveItsDamagedDatabase) {
  std::map<fs::path, std::string> sources;
  for (const char* name : {"a.png", "b.jpg", "c.webp"}) {
    const fs::path source = tmp / "sources" / name;
    const std::string ext = source.extension().string();
    test::write_image(source,
                      ext == ".png"   ? test::ImageFormat::Png
                      : ext == ".jpg" ? test::ImageFormat::Jpeg
                                      : test::ImageFormat::Webp,
                      test::red_blue_halves(48, 32));
    sources[source] = test::read_file(source);
  }
  enum class Damage { RowsDeleted, Emptied, CopiedWithoutLog };
  int run = 0;
  for (Damage damage : {Damage::RowsDeleted, Damage::Emptied, Damage::CopiedWithoutLog}) {
    SCOPED_TRACE(::testing::Message() << "damage " << static_cast<int>(damage));
    // The first round uses the server that SetUp started. Later rounds end the old one, wait for
    // it and start on a fresh folder, so no round inherits the damage of another.
    if (run++ > 0) {
      kill(pid, SIGTERM);
      exit_status();
      data = tmp / ("run" + std::to_string(run)) / APP_IDENTIFIER;
      start();
    }
    std::map<std::string, std::string> stored;  // image id -> the bytes it must keep
    int import = 0;
    for (const auto& [source, bytes] : sources) {
      json answer = invoke_json(
          "import_source_image",
          json{{"sourcePath", source.string()}, {"importId", "import-" + std::to_string(++import)}}
              .dump());
      ASSERT_EQ(answer["status"], "ok") << answer.dump();
      stored[answer["data"]["id"]] = bytes;
    }
    const fs::path db = data / "quillnook.db";
    // Copied while the server still runs, so recent rows may exist only in the write-ahead log,
    // which is left out on purpose. From here on the test goes on with the copy.
    if (damage == Damage::CopiedWithoutLog) {
      const fs::path copy = tmp / "copy" / APP_IDENTIFIER;
      fs::create_directories(copy);
      fs::copy_file(db, copy / "quillnook.db");
      fs::copy(data / "images", copy / "images", fs::copy_options::recursive);
      data = copy;
    }
    // SIGKILL gives the server no chance to close the database or write back its log. Waiting for
    // its end comes before any damage, so nothing else has the file open.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    if (damage == Damage::RowsDeleted) {
      auto conn = db::Connection::open(db.string());
      ASSERT_TRUE(conn.ok());
      ASSERT_TRUE(conn->exec("DELETE FROM source_images").ok());
    } else if (damage == Damage::Emptied) {
      fs::resize_file(db, 0);
      // SQLite could bring rows back from a log left beside the emptied file, so its side files go
      // as well.
      for (const char* side : {"-wal", "-shm"}) fs::remove(db.string() + side);
    }

    start();
    // Confirms that the damage took hold. The pictures must survive although no row names them any
    // more.
    EXPECT_EQ(invoke_json("list_all_source_images")["data"], json::array()) << "the rows are lost";
    for (const auto& [id, bytes] : stored) {
      std::string found;
      // A picture is stored under its id with an extension that depends on its format, so all
      // three are tried. If none exists, found stays empty and the comparison fails.
      for (const char* ext : {".png", ".jpg", ".webp"}) {
        const fs::path file = data / "images" / id / (id + ext);
        if (fs::exists(file)) found = test::read_file(file);
      }
      // Compared as a plain condition, so a failure does not print whole images into the output.
      EXPECT_TRUE(found == bytes) << "the picture of " << id << " was lost or changed";
    }
  }
}

// A second devserver started on the folder the first one uses, as a second window without a
// session bus would be: it says which folder is in use and ends before it wipes, sweeps or
// writes anything, and again after the first one's reset has restarted it and after its lock
// file was deleted. Whatever the first answered ok is there when it starts again.
TEST_F(Devserver, ASecondServerOnTheSameFolderIsRefusedAndTheFirstKeepsEveryWrite) {
  struct Second {
    bool listened = false;
    int status = -1;
    std::string said;
  };
  // Runs a second server and collects what it says. Its process id is kept apart from pid, so
  // TearDown still ends the first server.
  const auto start_second = [&] {
    Second second;
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t other = spawn_server(out, true);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      second.said += line + "\n";
      if (line.starts_with("listening on")) {
        second.listened = true;
        // A server that did start would keep the pipe open and the loop waiting, so it is killed
        // as soon as it reports listening.
        kill(other, SIGKILL);
        break;
      }
      line.clear();
    }
    close(out[0]);
    int status = 0;
    waitpid(other, &status, 0);
    second.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return second;
  };
  // The message names the folder with its links resolved, so the expected text needs the canonical
  // path too.
  const std::string in_use =
      "the data folder " + fs::canonical(data).string() + " is in use by another quillnook process";
  const auto expect_refused = [&](const std::string& when) {
    Second second = start_second();
    EXPECT_FALSE(second.listened) << when << ": " << second.said;
    // A second server that had to be killed also gives a nonzero status, -1, which is why
    // listening is checked on its own.
    EXPECT_NE(second.status, 0) << when;
    EXPECT_NE(second.said.find(in_use), std::string::npos) << when << ": " << second.said;
  };
  const auto import = [&](const std::string& name, const std::string& import_id) {
    const fs::path source = tmp / "sources" / name;
    test::write_image(source, test::ImageFormat::Png, test::red_blue_halves(48, 32));
    json answer =
        invoke_json("import_source_image",
                    json{{"sourcePath", source.string()}, {"importId", import_id}}.dump());
    EXPECT_EQ(answer["status"], "ok") << answer.dump();
    return answer["data"]["id"].get<std::string>();
  };

  EXPECT_EQ(invoke("set_app_setting", R"({"key":"before","value":"1"})"),
            R"({"status":"ok","data":null})");
  const std::string first_id = import("a.png", "import-1");
  const auto files = [&] {
    auto names = test::files_under(data);
    // A directory walk has no fixed order, so the names are sorted before the two lists are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto files_before = files();
  expect_refused("beside the first");
  EXPECT_EQ(files(), files_before) << "the refused server touched the folder";
  EXPECT_EQ(invoke("get_app_setting", R"({"key":"before"})"), R"({"status":"ok","data":"1"})");

  // The first one's reset wipes its own folder and starts again in the same process, the folder
  // still locked.
  EXPECT_EQ(invoke("reset_local_data"), R"({"status":"ok","data":null})");
  expect_refused("after the first one's reset");
  // A user who takes the lock file for a stale one and deletes it does not open the folder twice.
  ASSERT_TRUE(fs::remove(data / "quillnook.lock"));
  // On Linux a lock stays with the deleted file, and a new file of the same name would be
  // unlocked. The second server must be refused all the same.
  expect_refused("after the lock file was deleted");
  EXPECT_EQ(invoke_json("create_persona", R"({"name":"Ada","description":null,)"
                                          R"("targetCategories":null,"icon":null})")["status"],
            "ok");
  const std::string later_id = import("b.png", "import-2");

  EXPECT_EQ(invoke("quit_app"), R"({"status":"ok","data":null})");
  // A clean end is awaited before the restart, since two servers cannot use the folder at once.
  // What is read after this comes from disk.
  EXPECT_EQ(exit_status(), 0);
  start();
  // The setting was made before the reset and is gone, like the first picture. The persona and the
  // second picture came after it and must both be there.
  EXPECT_EQ(invoke("get_app_setting", R"({"key":"before"})"), R"({"status":"ok","data":null})");
  json personas = invoke_json("list_personas")["data"];
  ASSERT_EQ(personas.size(), 1u) << personas.dump();
  EXPECT_EQ(personas[0]["name"], "Ada");
  json images = invoke_json("list_all_source_images")["data"];
  ASSERT_EQ(images.size(), 1u) << images.dump();
  EXPECT_EQ(images[0]["id"], later_id);
  EXPECT_NE(later_id, first_id);
  EXPECT_TRUE(fs::exists(data / "images" / later_id / (later_id + ".png")));
}

TEST_F(Devserver, QuitAppEndsTheServerWithStatusZero) {
  // A running sync holds back a window close, but quit_app must end the server regardless. Its
  // answer still reaches the client before the process exits.
  EXPECT_EQ(invoke("set_sync_in_progress", R"({"active":true})"), R"({"status":"ok","data":null})");
  EXPECT_EQ(invoke("quit_app"), R"({"status":"ok","data":null})");
  EXPECT_EQ(exit_status(), 0);
}

}  // namespace
}  // namespace qn

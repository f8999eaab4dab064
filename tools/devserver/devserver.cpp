#include "devserver.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/data_folder_lock.h"
#include "app/startup.h"
#include "app/state.h"
#include "app/system_probe.h"
#include "base/encoding.h"
#include "bridge/dispatcher.h"
#include "codec/json_text.h"
#include "paced_server.h"
#include "secure_storage/memory_backend.h"
#include "shell/drag_events.h"
#include "shell/page/embedded_assets.h"
#include "shell/page/page_serving.h"
#include "shell/path_scope.h"
#include "shell/shell_plugins.h"
#include "test_shell.h"

#ifdef QN_DEVSERVER_SECRET_SERVICE
#include "platform/secret/secret_service_backend.h"
#endif
#ifdef QN_DEVSERVER_LINUX_PROBE
#include "platform/linux/linux_system_probe.h"
#endif

namespace qn::devserver {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* JSON_TYPE = "application/json";

std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string ok_envelope(const std::string& data_json) {
  return "{\"status\":\"ok\",\"data\":" + data_json + "}";
}
std::string error_envelope(const std::string& error_json) {
  return "{\"status\":\"error\",\"error\":" + error_json + "}";
}
std::string error_envelope_text(const std::string& text) {
  return error_envelope(dump(json(text)));
}

std::optional<int> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

// The path part of a raw request target.
std::string_view target_path(const std::string& target) {
  std::string_view t = target;
  return t.substr(0, t.find_first_of("?#"));
}

// "127.0.0.1:PORT" or "localhost:PORT" with this server's port, names in any case.
bool is_own_host(std::string_view host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  if (port <= 0 || !host.ends_with(suffix)) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || encoding::iequals_ascii(name, "localhost");
}

bool is_own_origin(std::string_view origin, int port) {
  constexpr std::string_view scheme = "http://";
  return origin.starts_with(scheme) && is_own_host(origin.substr(scheme.size()), port);
}

class Server final : public ShellControl {
 public:
  explicit Server(Options options) : options_(std::move(options)) {}
  int run();

  void request_exit(int code) override {
    std::lock_guard lk(mu_);
    if (!exit_code_) exit_code_ = code;
    cv_.notify_all();
  }
  // Runs start-up again in this process, the pending reset included. Called by
  // reset_local_data on the command thread, so the calls queued behind it see the new state.
  void request_restart() override;

 private:
  StartupConfig startup_config() const {
    StartupConfig c;
    c.app_data_dir = options_.data_dir;
    c.keychain = keychain_;
    return c;
  }
  bool load_page();
  void routes();
  void invoke(const std::string& command, const httplib::Request& req, httplib::Response& res);
  std::string wait_reply(std::future<std::string> reply);

  Options options_;
  CallLog log_;
  EventStreams events_;
  QueuedDialogs dialogs_{log_};
  RecordingOpener opener_{log_};
  Shell shell_;
  RecordingWindow window_{log_, &shell_};
  std::shared_ptr<MemoryKeychainBackend> memory_keychain_;
  std::shared_ptr<KeychainBackend> keychain_;
  std::unique_ptr<SystemProbe> probe_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<shell_plugins::PluginHost> plugins_;
  std::unique_ptr<page::AssetSource> folder_page_;
  const page::AssetSource* page_ = nullptr;
  std::string origin_;
  std::atomic<int> port_{0};
  PacedServer http_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> exit_code_;
  std::shared_ptr<AppState> state_;
  // Held for the server's life, through a restart: no other process takes the folder between
  // the old state's end and the new start-up.
  std::shared_ptr<DataFolderLock> folder_lock_;
  std::atomic<int> calls_in_flight_{0};
  std::atomic<bool> stopping_{false};
};

void Server::request_restart() {
  std::weak_ptr<AppState> old;
  {
    std::lock_guard lk(mu_);
    old = state_;
    state_.reset();
  }
  dispatcher_->set_state(nullptr);
  // Calls still running keep the old state; the wipe waits for them a little.
  for (int i = 0; i < 500 && !old.expired(); ++i) std::this_thread::sleep_for(10ms);
  StartupResult r = setup_application(startup_config());
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.failure_line().c_str());
    request_exit(1);
    return;
  }
  {
    std::lock_guard lk(mu_);
    state_ = r.state;
  }
  dispatcher_->set_state(r.state);
}

bool Server::load_page() {
  fs::path folder = options_.ui ? fs::path(*options_.ui) : fs::path("ui/dist");
  if (!options_.ui && !fs::exists(folder / "index.html")) {
    page_ = &page::embedded_assets();
    return true;
  }
  auto loaded = page::load_folder_assets(folder);
  if (!loaded.ok()) {
    std::fprintf(stderr, "quillnook-devserver: cannot read the page in %s: %s\n", folder.c_str(),
                 loaded.error().text().c_str());
    return false;
  }
  folder_page_ = std::move(loaded).value();
  page_ = folder_page_.get();
  return true;
}

std::string Server::wait_reply(std::future<std::string> reply) {
  // A task still running when the server stops leaves its call unanswered.
  while (reply.wait_for(100ms) != std::future_status::ready) {
    if (stopping_) return error_envelope_text("the devserver is stopping");
  }
  return reply.get();
}

void Server::invoke(const std::string& command, const httplib::Request& req,
                    httplib::Response& res) {
  ++calls_in_flight_;
  struct Done {
    std::atomic<int>& n;
    ~Done() { --n; }
  } done{calls_in_flight_};

  auto answered = std::make_shared<std::promise<std::string>>();
  auto reply = answered->get_future();
  std::string_view body = req.body;
  // A shell call with a byte body comes framed: the arguments' JSON length (4 bytes,
  // big-endian), the arguments, then the bytes, as they are.
  std::string bytes;
  if (shell_plugins::is_plugin_command(command) &&
      req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
    const std::string_view framed = req.body;
    std::uint32_t length = 0;
    for (size_t i = 0; i < 4 && i < framed.size(); ++i) {
      length = (length << 8) | static_cast<unsigned char>(framed[i]);
    }
    if (framed.size() < 4 || framed.size() - 4 < length) {
      res.set_content(error_envelope_text("the request body is cut short of its arguments"),
                      JSON_TYPE);
      return;
    }
    body = framed.substr(4, length);
    bytes.assign(framed.substr(4 + length));
  }
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) body = "{}";

  if (shell_plugins::is_plugin_command(command)) {
    auto args = codec::parse_json(body);
    if (!args.ok()) {
      res.set_content(error_envelope_text("the request body is not JSON: " + args.error().detail()),
                      JSON_TYPE);
      return;
    }
    plugins_->call({}, command, std::move(args).value(), {std::move(bytes), false},
                   [answered](const shell_plugins::Reply& r) {
                     if (!r.ok) return answered->set_value(error_envelope(dump(r.value)));
                     std::string out = "{\"status\":\"ok\",\"data\":" + dump(r.value);
                     if (r.bytes) out += ",\"bytes\":true";
                     answered->set_value(out + "}");
                   });
    res.set_content(wait_reply(std::move(reply)), JSON_TYPE);
    return;
  }

  CommandCall call;
  call.command = command;
  if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
    call.payload = std::vector<uint8_t>(req.body.begin(), req.body.end());
  } else {
    auto args = codec::parse_json(body);
    if (!args.ok()) {
      res.set_content(error_envelope_text("the request body is not JSON: " + args.error().detail()),
                      JSON_TYPE);
      return;
    }
    call.payload = std::move(args).value();
  }
  call.reply = [answered](bool ok, const std::string& json_text) {
    answered->set_value(ok ? ok_envelope(json_text) : error_envelope(json_text));
  };
  dispatcher_->dispatch_or_reject(std::move(call));
  res.set_content(wait_reply(std::move(reply)), JSON_TYPE);
}

void Server::routes() {
  // Loopback gains nothing from compression, and the library's choice (brotli at its best
  // ratio) takes seconds on the larger answers and the script bundle: everything goes out as
  // it is, as through the app's own scheme. The request object is the server's own, not const.
  //
  // Only this server's own names reach it: a page on another name that resolves to 127.0.0.1
  // would otherwise read stored keys, and a page of another origin could run write commands
  // with requests that need no permission to be sent.
  http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!is_own_host(req.get_header_value("Host"), port_) ||
        (req.has_header("Origin") && !is_own_origin(req.get_header_value("Origin"), port_))) {
      res.status = 403;
      res.set_content("forbidden: this server answers only its own host and origin", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http_.Post(R"(/invoke/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    invoke(req.matches[1].str(), req, res);
  });

  http_.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto stream = events_.open();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, greeted = false](size_t, httplib::DataSink& sink) mutable {
          if (!greeted) {
            greeted = true;
            static const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::unique_lock lk(stream->mu);
          stream->cv.wait_for(lk, 10s, [&] { return stream->closed || !stream->pending.empty(); });
          // An ended stream drops its connection: a finished response would keep the thread
          // waiting for the client's next request, and a client that reads nothing never sends
          // one.
          if (stream->closed) return false;
          std::deque<std::string> batch;
          batch.swap(stream->pending);
          lk.unlock();
          if (batch.empty()) {
            // Keeps the connection checked, so a page that went away is noticed.
            static const std::string ping = ": ping\n\n";
            return sink.write(ping.data(), ping.size());
          }
          return std::ranges::all_of(
              batch, [&](const auto& block) { return sink.write(block.data(), block.size()); });
        },
        [this, stream](bool) { events_.close(stream); });
  });

  http_.Get(R"(/asset/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    std::string_view encoded = target_path(req.target).substr(std::string_view("/asset/").size());
    auto file = path_scope::resolve_asset_request(options_.data_dir, encoded);
    if (file.status != 200) {
      res.status = file.status;
      res.set_content(file.status == 404 ? "not found" : "forbidden", "text/plain");
      return;
    }
    std::ifstream in(file.path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    std::string body = std::move(bytes).str();
    std::string type = page::content_type_for(file.path.string(), body);
    res.set_content(body, type);
  });

  // Test controls.
  http_.Post("/test/dialog", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = codec::parse_json(req.body);
    auto bad = [&](const std::string& why) {
      res.status = 400;
      res.set_content(error_envelope_text(why), JSON_TYPE);
    };
    if (!body.ok()) return bad("the request body is not JSON: " + body.error().detail());
    // {"answers":[...]} or one answer; an answer is a path, a list of paths, or null.
    json answers =
        body->is_object() && body->contains("answers") ? (*body)["answers"] : json::array({*body});
    if (!answers.is_array()) return bad("answers must be a list");
    std::vector<DialogAnswer> parsed;
    for (const auto& a : answers) {
      if (a.is_null()) {
        parsed.emplace_back(std::nullopt);
      } else if (a.is_string()) {
        parsed.emplace_back(std::vector<std::string>{a.get<std::string>()});
      } else if (a.is_array() &&
                 std::all_of(a.begin(), a.end(), [](const json& p) { return p.is_string(); })) {
        parsed.emplace_back(a.get<std::vector<std::string>>());
      } else {
        return bad("an answer is a path, a list of paths, or null");
      }
    }
    for (auto& a : parsed) dialogs_.enqueue(std::move(a));
    res.set_content(ok_envelope("null"), JSON_TYPE);
  });

  http_.Post("/test/drop", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = codec::parse_json(req.body);
    if (!body.ok() || !body->is_object() || !body->contains("paths") ||
        !(*body)["paths"].is_array() ||
        !std::all_of((*body)["paths"].begin(), (*body)["paths"].end(),
                     [](const json& p) { return p.is_string(); })) {
      res.status = 400;
      res.set_content(error_envelope_text("expected {\"paths\":[...]}"), JSON_TYPE);
      return;
    }
    auto paths = (*body)["paths"].get<std::vector<std::string>>();
    drag_events::enter(shell_, paths, {});
    drag_events::over(shell_, {});
    drag_events::drop(shell_, paths, {});
    res.set_content(ok_envelope("null"), JSON_TYPE);
  });

  http_.Post("/test/keychain", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = codec::parse_json(req.body);
    std::optional<MemoryKeychainBackend::Mode> mode;
    if (body.ok() && body->is_object() && body->contains("mode") && (*body)["mode"].is_string()) {
      mode = MemoryKeychainBackend::parse_mode((*body)["mode"].get<std::string>());
    }
    if (!mode) {
      res.status = 400;
      res.set_content(
          error_envelope_text("expected {\"mode\":\"ok\"|\"cancel\"|\"unavailable\"|\"fail\"}"),
          JSON_TYPE);
      return;
    }
    if (!memory_keychain_) {
      res.status = 409;
      res.set_content(error_envelope_text("the keychain is the Secret Service, not scriptable"),
                      JSON_TYPE);
      return;
    }
    memory_keychain_->set_mode(*mode);
    res.set_content(ok_envelope("null"), JSON_TYPE);
  });

  // A click on the window's close button: the close guard decides, as for the real window.
  http_.Post("/test/close-window", [this](const httplib::Request&, httplib::Response& res) {
    bool held = window_.request_close();
    res.set_content(ok_envelope(json{{"heldBack", held}}.dump()), JSON_TYPE);
  });

  http_.Get("/test/log", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(dump(log_.entries()), JSON_TYPE);
  });

  // Everything else is the page, by the same code as the app's scheme.
  http_.Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    page::HttpResponse r = page::resolve_asset(*page_, req.target, origin_);
    res.status = r.status;
    std::string type = "application/octet-stream";
    for (const auto& [name, value] : r.headers) {
      if (name == "Content-Type") {
        type = value;
      } else {
        res.set_header(name, value);
      }
    }
    res.set_content(r.body, type);
  });
}

int Server::run() {
  if (options_.secret_service) {
#ifdef QN_DEVSERVER_SECRET_SERVICE
    keychain_ = make_secret_service_backend();
#else
    std::fprintf(stderr, "quillnook-devserver: built without the Secret Service\n");
    return 2;
#endif
  } else {
    memory_keychain_ = std::make_shared<MemoryKeychainBackend>();
    keychain_ = memory_keychain_;
  }

  StartupResult started = setup_application(startup_config());
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.failure_line().c_str());
    return 1;
  }
  folder_lock_ = started.folder_lock;
  if (!load_page()) return 2;

#ifdef QN_DEVSERVER_LINUX_PROBE
  probe_ = make_linux_system_probe();
#endif
  shell_.app_data_dir = started.app_data_dir;
  shell_.cache_dir = (fs::path(started.app_data_dir).parent_path() / "cache").string();
  shell_.events = &events_;
  shell_.event_gate = std::make_shared<EventGate>();
  shell_.dialogs = &dialogs_;
  shell_.opener = &opener_;
  shell_.control = this;
  shell_.system = probe_.get();
  shell_.window = &window_;

  dispatcher_ = std::make_unique<Dispatcher>(shell_);
  plugins_ = std::make_unique<shell_plugins::PluginHost>(shell_);
  state_ = std::move(started.state);
  dispatcher_->set_state(state_);

  // Small answers go out at once instead of waiting on the peer's delayed ACK.
  http_.set_tcp_nodelay(true);
  routes();
  int port = options_.port;
  if (port == 0) {
    port = http_.bind_to_any_port("127.0.0.1");
  } else if (!http_.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "quillnook-devserver: cannot listen on 127.0.0.1:%d\n", options_.port);
    return 1;
  }
  http_.widen_listen_queue();
  port_ = port;
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  std::printf("listening on %s\n", origin_.c_str());
  std::fflush(stdout);

  std::thread listener([this] { http_.listen_after_bind(); });
  int code;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return exit_code_.has_value(); });
    code = *exit_code_;
  }
  // Let the answer of quit_app leave before the server goes.
  for (int i = 0; i < 200 && calls_in_flight_ > 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  stopping_ = true;
  shell_.event_gate->close();
  events_.close_all();
  http_.stop();
  listener.join();
  plugins_.reset();
  dispatcher_.reset();
  return code;
}

}  // namespace

std::variant<Options, std::string> parse_options(int argc, const char* const* argv) {
  Options o;
  bool have_dir = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    bool inline_value = eq != std::string::npos;
    auto take = [&]() -> bool {
      if (inline_value) {
        value = arg.substr(eq + 1);
        return true;
      }
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (name == "--data-dir") {
      if (!take() || value.empty()) return std::string("--data-dir needs a folder");
      o.data_dir = fs::absolute(value).lexically_normal().string();
      have_dir = true;
    } else if (name == "--port") {
      if (!take()) return std::string("--port needs a number");
      auto port = parse_port(value);
      if (!port) return "not a port: " + value;
      o.port = *port;
    } else if (name == "--ui") {
      if (!take() || value.empty()) return std::string("--ui needs a folder");
      o.ui = value;
    } else if (name == "--keychain") {
      if (!take()) return std::string("--keychain needs secret-service or memory");
      if (value == "secret-service") {
        o.secret_service = true;
      } else if (value == "memory") {
        o.secret_service = false;
      } else {
        return "unknown keychain: " + value;
      }
    } else {
      return "unknown option: " + arg;
    }
  }
  if (!have_dir) return std::string("--data-dir is required");
  // "/x/com.quillnook.app/" names the folder itself.
  while (o.data_dir.size() > 1 && o.data_dir.back() == '/') o.data_dir.pop_back();
  return o;
}

int run(const Options& options) {
  std::signal(SIGPIPE, SIG_IGN);
  Server server(options);
  return server.run();
}

}  // namespace qn::devserver

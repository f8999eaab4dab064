// The app's own page in the real window, built by Vite into a folder (QN_WINDOW_PAGES) and
// opened with its outside addresses at stand-ins (QN_SOURCE_DIR/ui/e2e/standins) that run under
// Node: dropping files on the window, waiting on what the page says, calling the bridge.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "secure_storage/memory_backend.h"
#include "shell/page/assets.h"
#include "shell_window.h"
#include "support/test_support.h"
#include "web_view_waits.h"

namespace qn::gtk {

// A model's analysis answer: the subject type and the tags given, every other category empty.
inline std::string model_answer(const std::string& subject_type, const nlohmann::json& given) {
  nlohmann::json tags = nlohmann::json::object();
  for (const char* key :
       {"subject", "facial_features", "hair_style", "skin_makeup", "style_medium", "action_pose",
        "attire_details", "environment", "lighting_color", "render_style", "material_texture",
        "composition", "typeface_style", "color_palette", "layout_composition", "iconography",
        "architectural_style"})
    tags[key] = given.value(key, nlohmann::json::array());
  return nlohmann::json{{"subject_type", subject_type}, {"tags", tags}}.dump();
}

// A page built into a folder, read as the devserver reads one.
inline std::unique_ptr<page::AssetSource> folder_page(const std::string& name) {
  auto loaded = page::load_folder_assets(std::filesystem::path(QN_WINDOW_PAGES) / name);
  if (loaded.ok()) return std::move(loaded).value();
  ADD_FAILURE() << "no page " << name << " in " << QN_WINDOW_PAGES << ": "
                << loaded.error().detail();
  return std::make_unique<page::MemoryAssets>(std::map<std::string, std::string>{});
}

// The window with one of the built pages, ready once `ready` (a script expression) holds.
class FolderPageWindow : public ShellWindow {
 protected:
  FolderPageWindow(std::string name, std::string ready)
      : name_(std::move(name)), ready_(std::move(ready)) {}
  const page::AssetSource& page_assets() override {
    if (!page_) page_ = folder_page(name_);
    return *page_;
  }
  bool page_ready() override {
    return shell_->web_view() && !webkit_web_view_is_loading(shell_->web_view()) &&
           eval("return " + ready_) == "true";
  }

 private:
  std::string name_, ready_;
  std::unique_ptr<page::AssetSource> page_;
};

// One stand-in of ui/e2e/standins in a Node process of its own, stopped with the object. With
// `control`, tell() sends it a line ("set FIELD=JSON", "fail TARGET=JSON", "log") and gives back
// its one-line answer.
class Standin {
 public:
  Standin(const std::string& name, std::vector<std::string> args, bool control = false) {
    std::string serve = std::string(QN_SOURCE_DIR) + "/ui/e2e/standins/serve.mjs";
    std::vector<std::string> words = {"node", serve, name};
    words.insert(words.end(), args.begin(), args.end());
    if (control) words.emplace_back("--control");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, &pid_, control ? &in_ : nullptr, &out_, nullptr, &error)) {
      ADD_FAILURE() << "node did not start: " << error->message;
      g_error_free(error);
      return;
    }
    // One line, "listening on http://127.0.0.1:PORT", once it answers.
    std::string line = read_line();
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) == 0)
      url_ = line.substr(prefix.size());
    else
      ADD_FAILURE() << name << " said: " << line;
  }
  ~Standin() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
  }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  const std::string& url() const { return url_; }

  std::string tell(const std::string& line) {
    std::string sent = line + "\n";
    if (in_ < 0 || ::write(in_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
      return "error: no control line";
    return read_line();
  }

 private:
  std::string read_line() {
    std::string line;
    char c;
    while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  GPid pid_ = 0;
  int in_ = -1, out_ = -1;
  std::string url_;
};

// The app's page, built in its test-endpoints mode.
class AppWindow : public FolderPageWindow {
 protected:
  using json = nlohmann::json;
  AppWindow() : FolderPageWindow("app", "document.querySelector('.app-titlebar-title') !== null") {}

  // Opens the page again with every outside address under `base` (a stand-in), so nothing
  // leaves the machine: the test build of the page reads them from its query.
  bool open_with_endpoints(const std::string& base,
                           const std::map<std::string, std::string>& others = {}) {
    std::map<std::string, std::string> endpoints = others;
    for (const char* name : {"gemini", "openai", "anthropic", "modelRecommendations",
                             "errorMonitoring", "ollamaLibrary"}) {
      std::string route = std::string(name) == "modelRecommendations" ? "recommendations" : name;
      endpoints.emplace(name, base + "/" + route);
    }
    std::string query;
    for (const auto& [name, url] : endpoints)
      query += (query.empty() ? "?" : "&") + std::string("endpoint.") + name + "=" +
               test::encode_uri_component(url);
    return navigate(("app://localhost/index.html" + query).c_str());
  }

  bool page_says(const std::string& text) {
    return eval("return document.body.innerText.includes(" + json(text).dump() + ")") == "true";
  }

  // Drops the files on the window through the shell's own drag-and-drop path.
  void drop(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.string());
    DropTracker& drag = shell_->drop_tracker();
    drag.motion(400, 300);
    drag.entered_with(paths);
    drag.drop(400, 300, paths);
  }
  void drop(const std::filesystem::path& file) { drop(std::vector<std::filesystem::path>{file}); }

  // Drops a file the import refuses until the page says `refusal`: its drop handler is then
  // listening (a screen that has just opened may not be yet).
  bool drop_until_refused(const std::filesystem::path& file, const std::string& refusal) {
    for (int attempt = 0; attempt < 30; ++attempt) {
      drop(file);
      if (waits::spin_until([&] { return page_says(refusal); }, std::chrono::seconds(1)))
        return true;
    }
    return false;
  }
  bool wait_for_drop_target() {
    std::filesystem::path probe = tmp_ / "ready.probe";
    test::write_file(probe, "probe");
    return drop_until_refused(probe, "Unsupported format: .probe");
  }

  // Checks until `check` holds, letting the window run for a frame's time between checks (each
  // check is itself a round trip to the page). No limit: ctest's TIMEOUT ends a wait that hangs.
  static bool eventually(const std::function<bool()>& check) { return waits::poll_until(check); }

  json ok(const std::string& cmd, const json& args = json::object()) {
    json reply = call(cmd, args);
    EXPECT_TRUE(reply.contains("ok")) << cmd << ": " << reply.dump();
    return reply.value("ok", json());
  }

  // ---- acting as a user: J (page_helpers(), installed in the page) finds what is shown by name

  // Puts J in the page; again after every load.
  bool install_page_helpers() { return js_true(PAGE_HELPERS); }

  std::string js(const std::string& body) { return eval(body); }
  bool js_true(const std::string& body) { return eval(body) == "true"; }
  static std::string q(const std::string& text) { return json(text).dump(); }

  bool click(const std::string& selector, const std::string& name) {
    return eventually(
        [&] { return js_true("return J.click(" + q(selector) + ", " + q(name) + ")"); });
  }
  bool click_button(const std::string& name) { return click("button", name); }
  bool says(const std::string& text) {
    return eventually([&] { return page_says(text); });
  }

  // A picture of the window into `artifacts_`; with `quiet`, the toasts are dismissed first.
  void shot(const std::string& name, bool quiet = false) {
    if (quiet)
      js("document.querySelectorAll('[role=alert][data-variant]').forEach((t) => t.click()); "
         "return 0");
    settle();
    EXPECT_TRUE(waits::snapshot_png(shell_->web_view(), artifacts_ / (name + ".png"))) << name;
  }
  // Lets the page draw what it was just asked to: see waits::settle.
  void settle() { waits::settle(shell_->web_view()); }

  std::filesystem::path artifacts_ = std::filesystem::path(QN_SOURCE_DIR) / "test-artifacts";

 private:
  static constexpr const char* PAGE_HELPERS = R"js(
window.J = {
  shown: (e) => e.getClientRects().length > 0,
  // A button's name: its label, or the first line of its text (a tag's count comes after).
  name: (e) => (e.getAttribute("aria-label") || e.innerText || "").trim().split("\n")[0].trim(),
  find(selector, text, root = document) {
    return [...root.querySelectorAll(selector)].find((e) => J.shown(e) && J.name(e) === text) ?? null;
  },
  click(selector, text, root = document) {
    const e = J.find(selector, text, root);
    if (e) e.click();
    return e !== null;
  },
  field(text, root = document) {
    for (const label of root.querySelectorAll("label"))
      if (J.shown(label) && label.innerText.trim().startsWith(text)) return label.control;
    return root.querySelector(`[aria-label="${text}"]`);
  },
  fill(e, value) {
    const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(e, value);
    e.dispatchEvent(new Event("input", { bubbles: true }));
  },
  key(e, key) {
    e.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  },
  dialog: () => [...document.querySelectorAll("[role=dialog]")].filter(J.shown).pop() ?? null,
  cards: () => [...document.querySelectorAll(".source-card")].filter(J.shown).map((c) => c.innerText.trim() || c.querySelector("[aria-label]")?.getAttribute("aria-label") || ""),
};
return true;
)js";
};

// The app's window with the model stand-in (ui/e2e/standins/modelServers.ts) answering every
// model call with `answer`, a model's JSON text. The custom server's key is optional, but
// reading it needs a keychain that answers.
class ModelStandinWindow : public AppWindow {
 protected:
  explicit ModelStandinWindow(std::string answer, bool control = false)
      : answer_(std::move(answer)), control_(control) {}
  void SetUp() override {
    standin_ = std::make_unique<Standin>(
        "modelServers", std::vector<std::string>{"--set", "answerText=" + json(answer_).dump()},
        control_);
    ASSERT_FALSE(standin_->url().empty());
    keychain_ = std::make_shared<MemoryKeychainBackend>();
    AppWindow::SetUp();
  }
  void TearDown() override {
    AppWindow::TearDown();
    standin_.reset();
  }
  std::unique_ptr<Standin> standin_;

 private:
  std::string answer_;
  bool control_;
};

}  // namespace qn::gtk

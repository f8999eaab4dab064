// The window suites' fixture: a fresh data folder, a shell in a real window showing a small
// page of the tests' own (not the program's), and calls through the page's bridge.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "app/state.h"
#include "platform/gtk/gtk_shell.h"
#include "shell/page/assets.h"
#include "shell/web_painting.h"
#include "support/test_support.h"
#include "sync/sync_state.h"
#include "web_view_waits.h"

namespace qn::gtk {

// A page with one inline script and one module, each leaving a mark, and the shell's event
// hook as the page's transport installs it.
inline const std::string TEST_PAGE =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>quillnook</title>"
    "<script>window.__inlineRan = true;</script>"
    "<script type=\"module\" src=\"/assets/app.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>";
inline const std::string TEST_MODULE =
    "window.__moduleRan = true;\n"
    "window.__events = [];\n"
    "Object.defineProperty(window, '__QN_IPC__', { value: Object.freeze({\n"
    "  invoke() {}, listen() {},\n"
    "  emit(event, payload) { window.__events.push({ event, payload }); } }) });\n"
    "document.getElementById('root').textContent = 'ready';\n";

// The test page, plus "/edited.html": the page with one character of its inline script
// changed but served with the original page's hashes, as a page edited after the build.
class TestAssets final : public page::AssetSource {
 public:
  TestAssets()
      : files_({{"/index.html", TEST_PAGE},
                {"/assets/app.js", TEST_MODULE},
                {"/edited.html", edited()}}),
        table_(files_) {}
  Result<std::optional<std::string>> get(std::string_view key) const override {
    return table_.get(key);
  }
  std::vector<std::string> script_hashes(std::string_view key) const override {
    return table_.script_hashes(key == "/edited.html" ? "/index.html" : key);
  }

 private:
  static std::string edited() {
    std::string page = TEST_PAGE;
    page.replace(page.find("true;</script>"), 4, "!0;;");
    return page;
  }
  std::map<std::string, std::string> files_;
  page::MemoryAssets table_;
};

// The file chooser the shell has open, once it is among the toplevel windows.
inline GtkFileChooser* wait_for_file_chooser() {
  GtkWidget* dialog = nullptr;
  waits::spin_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        dialog = GTK_WIDGET(l->data);
    }
    g_list_free(all);
    return dialog != nullptr;
  });
  return dialog ? GTK_FILE_CHOOSER(dialog) : nullptr;
}

// Selects `file` in the open file chooser, waits until the chooser holds it, and accepts.
inline bool accept_file(GtkFileChooser* dialog, const std::filesystem::path& file) {
  if (!gtk_file_chooser_select_filename(dialog, file.c_str())) return false;
  waits::spin_until([&] {
    GSList* chosen = gtk_file_chooser_get_filenames(dialog);
    bool any = chosen != nullptr;
    g_slist_free_full(chosen, g_free);
    return any;
  });
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return true;
}

class RecordingOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  std::vector<std::string> opened;
};

class ShellWindow : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    SYNC_IN_PROGRESS = false;
    setenv("HOME", tmp_.str().c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
    std::filesystem::create_directories(tmp_ / "data");
    std::filesystem::create_directories(tmp_ / "cache");
    data_dir_ = tmp_ / "com.quillnook.app";
    start(page_assets());
  }
  void TearDown() override {
    shell_.reset();
    SYNC_IN_PROGRESS = false;
  }

  void start(const page::AssetSource& assets) {
    StartupConfig config;
    config.app_data_dir = data_dir_.string();
    config.keychain = keychain_;
    StartupResult started = setup_application(config);
    ASSERT_TRUE(started.ok()) << started.error;
    ShellOptions options;
    options.assets = &assets;
    options.app_data_dir = data_dir_.string();
    options.cache_dir = (tmp_ / "cache" / "com.quillnook.app").string();
    options.opener = system_opener_ ? nullptr : &opener_;
    // As the program does: the stored theme's colour until the page paints.
    options.background = page_background(*started.state);
    shell_ = std::make_unique<GtkShell>(options);
    state_ = started.state;
    shell_->dispatcher().set_state(started.state);
    ASSERT_TRUE(shell_->open_window().ok());
    ASSERT_TRUE(waits::poll_until([&] { return page_ready(); })) << "the page never loaded";
  }

  // The page the window opens with; a suite with a page of its own gives it here.
  virtual const page::AssetSource& page_assets() { return assets_; }

  // Whether the page has loaded far enough for a test to call into it.
  virtual bool page_ready() {
    return shell_->web_view() && !webkit_web_view_is_loading(shell_->web_view()) &&
           eval("return document.readyState === 'complete' && window.__moduleRan === true") ==
               "true";
  }

  // Loads another page and waits until it is ready.
  bool navigate(const char* uri) {
    WebKitWebView* view = shell_->web_view();
    return waits::navigate_and_wait(view, [&] { webkit_web_view_load_uri(view, uri); }) &&
           waits::poll_until([&] { return page_ready(); });
  }

  std::string eval(const std::string& body) { return waits::eval_in(shell_->web_view(), body); }

  json call(const std::string& cmd, const json& args = json::object()) {
    std::string msg = json{{"cmd", cmd}, {"args", args}}.dump();
    return json::parse(eval(
        "return JSON.parse(await window.webkit.messageHandlers.ipc.postMessage(" + msg + "))"));
  }

  json events() { return json::parse(eval("return window.__events")); }

  static std::string asset_url(const std::filesystem::path& p) {
    gchar* escaped = g_uri_escape_string(p.c_str(), nullptr, FALSE);
    std::string url = std::string("asset://localhost/") + escaped;
    g_free(escaped);
    return url;
  }

  // Whether the page can show the file as an image: its width, or -1 when it was refused.
  int image_width(const std::string& url) {
    std::string out = eval(
        "return await new Promise((resolve) => { const img = new Image();"
        "img.onload = () => resolve(img.naturalWidth); img.onerror = () => resolve(-1);"
        "img.src = " +
        json(url).dump() + "; })");
    return std::stoi(out);
  }

  test::TempDir tmp_;
  std::filesystem::path data_dir_;
  // None: the keychain reports itself unavailable, as on a desktop without a keyring.
  std::shared_ptr<KeychainBackend> keychain_;
  TestAssets assets_;
  RecordingOpener opener_;
  // Whether links go to the desktop's own handlers (the shell's opener) instead of opener_.
  bool system_opener_ = false;
  std::unique_ptr<GtkShell> shell_;
  std::weak_ptr<AppState> state_;
};

}  // namespace qn::gtk

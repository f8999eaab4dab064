// Syncing with the cloud drive in the real window, as a user does it, for the window suites
// that sync (gtk_sync, gtk_journey): the drive stand-in, whose address reaches the page only
// through a script the test injects into its test build; a web browser of the test HOME (a
// desktop entry for http and https links) that the shell's opener starts for the sign-in; the
// Sync page's steps; a second instance on another HOME; and a close through the window manager.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_window.h"
#include "support/test_support.h"
#include "sync/sync_state.h"

namespace qn::gtk {

// The desktop's default web browser for http and https links, in the XDG folders GLib reads:
// it requests the page it is given and follows the redirects (the consent page's answer goes to
// the app's loopback listener), as a browser would. Each URL it was given is kept, one a line.
inline std::filesystem::path install_test_browser() {
  namespace fs = std::filesystem;
  fs::path data = g_get_user_data_dir();
  fs::path program = data / "qn-test-browser" / "open";
  if (fs::exists(program)) return program.string() + ".log";
  test::write_file(program,
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$1\" >> \"$0.log\"\n"
                   "exec node -e 'fetch(process.argv[1]).then((r) => r.text()).then(() => "
                   "process.exit(0), (e) => { console.error(String(e)); process.exit(1); })' "
                   "\"$1\"\n");
  fs::permissions(program, fs::perms::owner_all);
  test::write_file(
      data / "applications" / "qn-test-browser.desktop",
      "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + program.string() +
          " %u\nNoDisplay=true\n"
          "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  test::write_file(fs::path(g_get_user_config_dir()) / "mimeapps.list",
                   "[Default Applications]\n"
                   "x-scheme-handler/http=qn-test-browser.desktop\n"
                   "x-scheme-handler/https=qn-test-browser.desktop\n");
  return program.string() + ".log";
}

// What a library is, as another device sees it: every dirty list from the start and the bytes of
// every image file, by image id.
struct LibraryContents {
  std::map<std::string, nlohmann::json> dirty;
  // The size and SHA-256 of each file, so a difference reads short.
  std::map<std::string, std::string> image_bytes;
};

inline std::string digest(const std::string& bytes) {
  gchar* sum = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = std::to_string(bytes.size()) + " bytes, sha256 " + sum;
  g_free(sum);
  return out;
}

class DriveSyncWindow : public AppWindow {
 protected:
  static constexpr const char* PROVIDER_LABEL = "Google Drive";
  static constexpr const char* KEYRING_ITEM = "secrets_v1";

  // Before AppWindow::SetUp: the stand-in, the browser, and a keyring without a past run's
  // secrets (the suite's tests share one keyring).
  void start_drive() {
    drive_ = std::make_unique<Standin>("drive", std::vector<std::string>{}, true);
    ASSERT_FALSE(drive_->url().empty());
    browser_log_ = install_test_browser();
    system_opener_ = true;
    forget_keyring();
  }
  void forget_keyring() {
    if (keychain_) {
      ASSERT_TRUE(keychain_->remove(KEYRING_ITEM).ok());
    }
  }

  // The drive's hosts at the stand-in for every page this web view loads from now on: the test
  // build reads them from window.__QN_ENDPOINTS__, which this script leaves before any of its own.
  void inject_drive_endpoints() {
    json endpoints = {{"googleAccounts", drive_->url()},
                      {"googleOauth", drive_->url()},
                      {"googleApis", drive_->url()}};
    std::string source =
        "window.__QN_ENDPOINTS__ = Object.freeze(Object.assign({}, "
        "window.__QN_ENDPOINTS__, " +
        endpoints.dump() + "));";
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(
        webkit_web_view_get_user_content_manager(shell_->web_view()), script);
    webkit_user_script_unref(script);
  }

  // Loads the page again with the drive injected and J installed.
  void open_page_with_drive() {
    inject_drive_endpoints();
    ASSERT_TRUE(navigate("app://localhost/index.html"));
    ASSERT_TRUE(install_page_helpers());
  }

  // Ends this instance and starts another on a fresh HOME with its own data folder and an empty
  // keyring, as on a second computer; the first one's folder stays where it was.
  void start_second_instance(const std::string& name) {
    namespace fs = std::filesystem;
    shell_.reset();
    SYNC_IN_PROGRESS = false;
    forget_keyring();
    fs::path home = tmp_ / name;
    fs::create_directories(home / "data");
    fs::create_directories(home / "cache");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    data_dir_ = home / "com.quillnook.app";
    start(page_assets());
  }

  // ---- the Sync page, as a user goes through it ---------------------------------------------

  void open_sync_page() {
    ASSERT_TRUE(click_button("Settings"));
    ASSERT_TRUE(click(".settings-nav button", "Sync"));
    // Either card: a fresh drive's or one that is already connected.
    ASSERT_TRUE(eventually([&] {
      return page_says("Connect " + std::string(PROVIDER_LABEL)) || page_says("Connected as");
    })) << js("return document.body.innerText");
  }

  // Connect: the shell opens the consent page in the HOME's browser, which comes back to the
  // app's loopback listener; true once the page has taken the sign-in.
  void connect_drive() {
    size_t opened = browser_urls().size();
    ASSERT_TRUE(click_button("Connect " + std::string(PROVIDER_LABEL)));
    ASSERT_TRUE(eventually([&] { return browser_urls().size() > opened; }))
        << "the browser was never started";
    EXPECT_EQ(browser_urls().back().rfind(drive_->url() + "/o/oauth2/v2/auth?", 0), 0u)
        << browser_urls().back();
    ASSERT_TRUE(eventually([&] { return !page_says("Connecting…"); }))
        << js("return document.body.innerText");
  }

  // Set-up of the first backup: the standard mode, or end-to-end with a passphrase; with
  // `shot_name`, a picture of the form as it is sent.
  void set_up_backup(const std::string& passphrase = "", const std::string& shot_name = "") {
    ASSERT_TRUE(says("Set up your first backup")) << js("return document.body.innerText");
    if (passphrase.empty()) {
      ASSERT_TRUE(click("label.sync-mode", "Standard (Standard)"));
      EXPECT_TRUE(says("This mode's key is derived from your account automatically"));
    } else {
      ASSERT_TRUE(click("label.sync-mode", "End-to-end encryption (E2EE / Zero-Knowledge)"));
      ASSERT_TRUE(eventually([&] { return fill_passphrase(passphrase); }));
    }
    if (!shot_name.empty()) shot(shot_name);
    ASSERT_TRUE(click_button("Set up and continue"));
  }

  // The first sync from the dialog the set-up opens; the done text it ends with.
  std::string run_first_sync(const std::string& shot_name) {
    EXPECT_TRUE(says("Before you sync")) << js("return document.body.innerText");
    if (!shot_name.empty()) shot(shot_name + "-before");
    EXPECT_TRUE(click("[role=dialog] button", "Start sync"));
    std::string done = wait_for_done("Sync finished: ");
    if (!shot_name.empty()) shot(shot_name + "-done");
    EXPECT_TRUE(click("[role=dialog] button", "Close"));
    return done;
  }

  // The passphrase the "Unlock your backup" dialog is given; the page's answer is then on it.
  void submit_unlock(const std::string& passphrase) {
    ASSERT_TRUE(eventually([&] { return fill_passphrase(passphrase); }));
    ASSERT_TRUE(click("[role=dialog] button", "Unlock"));
  }

  // From the "Restore your backup" dialog: the restore's done text.
  std::string run_restore(const std::string& ready_text, const std::string& shot_name) {
    EXPECT_TRUE(says("Restore your backup")) << js("return document.body.innerText");
    EXPECT_TRUE(says(ready_text)) << js("return document.body.innerText");
    if (!shot_name.empty()) shot(shot_name + "-ready");
    EXPECT_TRUE(click("[role=dialog] button", "Start restore"));
    std::string done = wait_for_done("Download finished: ");
    if (!shot_name.empty()) shot(shot_name + "-done");
    EXPECT_TRUE(click("[role=dialog] button", "Close"));
    return done;
  }

  // "Sync now" and "Start sync" in the report it shows, or "Get latest & sync" when another
  // device has news; true once the run is under way.
  bool start_sync_from_card() {
    const std::string card = "section.sync-card button";
    if (!eventually([&] {
          return js_true("return J.click(" + q(card) + ", 'Sync now') || J.click(" + q(card) +
                         ", 'Get latest & sync')");
        }))
      return false;
    return eventually([&] {
      if (SYNC_IN_PROGRESS.load()) return true;
      js("J.click(" + q(card) + ", 'Start sync'); return 0");
      return false;
    });
  }

  // Holds every answer of the drive back, so a run lasts long enough to be interrupted.
  void slow_drive(int ms) { ASSERT_EQ(drive_->tell("set delayMs=" + std::to_string(ms)), "ok"); }

  // The window manager's close button: WM_DELETE_WINDOW to the window titled "quillnook".
  static void close_as_the_window_manager() {
    std::string out;
    std::string err;
    gint status = -1;
    std::vector<std::string> words = {QN_CLOSE_WINDOW, "quillnook"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                             nullptr, nullptr, &status, &error))
        << (error ? error->message : "");
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "no window titled quillnook";
  }

  // The close guard's question, with "Keep going" focused.
  void expect_close_guard() {
    ASSERT_TRUE(eventually([&] {
      return js_true("return J.dialog()?.innerText.includes('Sync in progress') === true");
    })) << js("return document.body.innerText");
    EXPECT_EQ(js("return document.activeElement?.textContent"), "\"Keep going\"");
  }

  // While a run goes: the window manager's close asks, "Keep going" keeps the window and the
  // run, a second close asks again, and "Quit" ends the app with 0.
  void close_during_run_keep_going_then_quit() {
    ASSERT_NO_FATAL_FAILURE(close_as_the_window_manager());
    ASSERT_NO_FATAL_FAILURE(expect_close_guard());
    shot("close-guard");
    ASSERT_TRUE(click("[role=dialog] button", "Keep going"));
    EXPECT_TRUE(eventually([&] { return !page_says("Sync in progress"); }));
    EXPECT_FALSE(shell_->ended());
    ASSERT_NE(shell_->window(), nullptr);
    ASSERT_TRUE(SYNC_IN_PROGRESS.load()) << "the run ended before the second close";

    ASSERT_NO_FATAL_FAILURE(close_as_the_window_manager());
    ASSERT_NO_FATAL_FAILURE(expect_close_guard());
    ASSERT_TRUE(click("[role=dialog] button", "Quit"));
    ASSERT_TRUE(eventually([&] { return shell_->ended(); })) << "Quit did not end the app";
    EXPECT_EQ(shell_->outcome().ending, Ending::Exit);
    EXPECT_EQ(shell_->outcome().code, 0);
    EXPECT_FALSE(SYNC_IN_PROGRESS.load());
  }

  // ---- what each instance holds -------------------------------------------------------------

  LibraryContents library_contents() {
    LibraryContents out;
    for (const char* list :
         {"personas", "source_images", "prompt_chunks", "persona_source_image_mappings",
          "template_folders", "prompt_templates", "tag_translations"})
      out.dirty[list] = ok(std::string("list_dirty_") + list, {{"since", ""}});
    for (const json& image : out.dirty["source_images"])
      out.image_bytes[image["id"].get<std::string>()] =
          digest(test::read_file(data_dir_ / image["imageLocalPath"].get<std::string>()));
    return out;
  }

  // Every token the stand-in handed out.
  std::vector<std::string> issued_tokens() {
    json issued = json::parse(drive_->tell("get issued"), nullptr, false);
    std::vector<std::string> out;
    if (issued.is_array())
      for (const json& token : issued) out.push_back(token.get<std::string>());
    return out;
  }

  std::vector<std::string> browser_urls() {
    std::vector<std::string> out;
    if (!std::filesystem::exists(browser_log_)) return out;
    std::string text = test::read_file(browser_log_);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    return out;
  }

  std::unique_ptr<Standin> drive_;

 private:
  bool fill_passphrase(const std::string& passphrase) {
    return js_true(
        "const f = document.querySelector('input[type=password]'); if (!f) return false;"
        " J.fill(f, " +
        q(passphrase) + "); return true");
  }

  // The text a run ends with on the card or in its dialog, starting with `prefix`.
  std::string wait_for_done(const std::string& prefix) {
    std::string done;
    EXPECT_TRUE(eventually([&] {
      json text = json::parse(js("return [...document.querySelectorAll('.sync-done')]"
                                 ".map((e) => e.innerText).find((t) => t.startsWith(" +
                                 q(prefix) + ")) ?? null"),
                              nullptr, false);
      if (text.is_string()) done = text.get<std::string>();
      return !done.empty();
    })) << js("return document.body.innerText");
    return done;
  }

  std::filesystem::path browser_log_;
};

}  // namespace qn::gtk

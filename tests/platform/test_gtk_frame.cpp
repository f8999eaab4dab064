// The program's own page in the real window under Xvfb: the frame draws its title bar and
// sidebar (a screenshot is kept in test-artifacts/), the root's lang follows the stored
// interface language across a reload, and an image card whose thumbnail failed to load shows
// the picture itself until the backfill's event brings the thumbnail back.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/state.h"
#include "base/test_hooks.h"
#include "fixture_model_cache.h"
#include "platform/gtk/gtk_shell.h"
#include "repositories/app_settings_repository.h"
#include "shell/page/assets.h"
#include "shell/page/embedded_assets.h"
#include "support/image_fixtures.h"
#include "support/library_rows.h"
#include "support/test_support.h"
#include "sync/sync_state.h"
#include "web_view_waits.h"

namespace qn::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using waits::poll_until;
using waits::spin_until;

// Whether the program was built with the page (scripts/test builds ui/dist first); without
// it the table holds a stand-in page that has no interface to look at.
bool page_was_built() {
  auto index = page::embedded_assets().get("/index.html");
  return index.ok() && index.value().has_value() &&
         index.value()->find("<div id=\"root\">") != std::string::npos;
}

class FrameWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!page_was_built()) GTEST_SKIP() << "the page was not built into this program";
    setenv("HOME", tmp_.str().c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp_ / "cache").c_str(), 1);
    fs::create_directories(tmp_ / "data");
    fs::create_directories(tmp_ / "cache");
    open_shell();
  }

  // Starts the program on the test's data folder, as a launch does, and waits for the frame.
  void open_shell() {
    fs::path data_dir = tmp_ / "com.quillnook.app";
    StartupConfig config;
    config.app_data_dir = data_dir.string();
    StartupResult started = setup_application(config);
    ASSERT_TRUE(started.ok()) << started.error;
    state_ = started.state;
    ShellOptions options;
    options.assets = &page::embedded_assets();
    options.app_data_dir = data_dir.string();
    options.cache_dir = (tmp_ / "cache" / "com.quillnook.app").string();
    options.on_command = [this](const std::string& command) { commands_.push_back(command); };
    shell_ = std::make_unique<GtkShell>(options);
    shell_->dispatcher().set_state(started.state);
    ASSERT_TRUE(shell_->open_window().ok());
    ASSERT_TRUE(poll_until([&] { return frame_drawn(); })) << "the frame never drew";
  }
  void TearDown() override {
    shell_.reset();
    SYNC_IN_PROGRESS = false;
  }

  bool frame_drawn() {
    return shell_->web_view() && !webkit_web_view_is_loading(shell_->web_view()) &&
           eval("return document.querySelector('.app-titlebar-title') !== null") == "true";
  }

  std::string eval(const std::string& body) { return waits::eval_in(shell_->web_view(), body); }

  bool snapshot(const fs::path& file) { return waits::snapshot_png(shell_->web_view(), file); }

  // Reloads the page and waits until the frame is drawn again.
  bool reload() {
    WebKitWebView* view = shell_->web_view();
    return waits::navigate_and_wait(view, [&] { webkit_web_view_reload(view); }) &&
           poll_until([&] { return frame_drawn(); });
  }

  test::TempDir tmp_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<GtkShell> shell_;
  std::vector<std::string> commands_;  // every page call, in order
};

TEST_F(FrameWindow, DrawsTitleBarAndSidebarAndKeepsAScreenshot) {
  json frame = json::parse(eval(
      "const bar = document.querySelector('.app-titlebar').getBoundingClientRect();"
      "const side = document.querySelector('.app-sidebar').getBoundingClientRect();"
      "return { title: document.querySelector('.app-titlebar-title').textContent,"
      "  barHeight: bar.height, sideWidth: side.width,"
      "  rows: [...document.querySelectorAll('.app-sidebar .sidebar-row')].map(r => r.textContent),"
      "  ownButtons: document.querySelectorAll('.app-titlebar-windows-button').length,"
      "  theme: document.documentElement.dataset.theme,"
      "  fallback: document.body.textContent.includes('Something went wrong') }"));
  EXPECT_EQ(frame["title"], "quillnook — All Vault");
  EXPECT_EQ(frame["barHeight"], 40);
  EXPECT_EQ(frame["sideWidth"], 240);
  EXPECT_EQ(frame["rows"], (json{"All Vault", "Inbox", "Templates", "Tag Insights", "Settings"}));
  EXPECT_EQ(frame["ownButtons"], 3);
  EXPECT_EQ(frame["theme"], "dark");
  EXPECT_EQ(frame["fallback"], false);

  waits::settle(shell_->web_view());
  fs::path shot = fs::path(QN_SOURCE_DIR) / "test-artifacts" / "real-window-frame.png";
  ASSERT_TRUE(snapshot(shot));
  EXPECT_GT(fs::file_size(shot), 5000u);
}

TEST_F(FrameWindow, LangFollowsTheStoredInterfaceLanguage) {
  EXPECT_EQ(eval("return document.documentElement.lang"), "\"en\"");
  eval("localStorage.setItem('uiLanguage', 'ja'); return null");
  WebKitWebView* view = shell_->web_view();
  ASSERT_TRUE(waits::navigate_and_wait(view, [&] { webkit_web_view_reload(view); }));
  ASSERT_TRUE(poll_until(
      [&] { return frame_drawn() && eval("return document.documentElement.lang") == "\"ja\""; }));
  // The frame's own texts follow the language too.
  EXPECT_EQ(eval("return document.querySelector('.app-titlebar-title').textContent"),
            "\"quillnook — 保管庫全体\"");
}

TEST_F(FrameWindow, CardFallsBackFromAFailedThumbnailAndLoadsItAfterTheBackfillsEvent) {
  const std::string id = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
  const fs::path data_dir = tmp_ / "com.quillnook.app";
  const fs::path thumbnail = data_dir / "thumbnails" / id / (id + ".jpg");
  test::write_image(data_dir / "images" / id / (id + ".jpg"), test::ImageFormat::Jpeg,
                    test::red_blue_halves(1200, 800));
  // A thumbnail file the web view cannot decode: the card falls back to the picture itself.
  test::write_file(thumbnail, "not a picture");
  {
    auto conn = state_->db_pool.get();
    ASSERT_TRUE(AppSettingsRepository::set(conn->conn(), "has_completed_onboarding", "true").ok());
    test::add_image(conn->conn(), {.id = id,
                                   .original_name = "halves.jpg",
                                   .image_local_path = "images/" + id + "/" + id + ".jpg",
                                   .thumbnail_local_path = "thumbnails/" + id + "/" + id + ".jpg",
                                   .width = 1200,
                                   .height = 800});
  }
  ASSERT_TRUE(reload());

  // "<folder> <natural width>" of the card's picture once it has loaded, else "".
  const std::string loaded =
      "const img = document.querySelector('.source-card[data-image-id=\"" + id +
      "\"] img');"
      "if (!img || !img.complete || img.naturalWidth === 0) return '';"
      "const path = decodeURIComponent(img.currentSrc);"
      "return (path.includes('/thumbnails/') ? 'thumbnail ' : path.includes('/images/') ? "
      "'picture ' : 'other ') + img.naturalWidth;";
  ASSERT_TRUE(poll_until([&] { return eval(loaded) == "\"picture 1200\""; })) << eval(loaded);

  // The backfill makes the missing thumbnail and announces it; the card asks for it anew.
  fs::remove(thumbnail);
  EXPECT_EQ(eval("return await window.webkit.messageHandlers.ipc.postMessage("
                 "{cmd: 'regenerate_missing_thumbnails', args: {}}).then(JSON.parse).then(r => "
                 "'err' in r ? r.err : 'ok')"),
            "\"ok\"");
  ASSERT_TRUE(poll_until([&] { return eval(loaded) == "\"thumbnail 512\""; })) << eval(loaded);
  EXPECT_TRUE(fs::exists(thumbnail));
}

TEST_F(FrameWindow, KoreanJapaneseAndChineseTextsRenderWithGlyphsNotBoxes) {
  // A fresh data folder: the welcome asks for the language first.
  ASSERT_TRUE(poll_until([&] {
    return eval("return document.querySelectorAll('[role=radio][lang]').length") == "7";
  }));
  // Each text drawn in its element's font and language beside as many characters no font
  // has: the same pixels mean the text was drawn as missing-glyph boxes. (Widths alone do not
  // tell: a CJK font's box is as wide as its glyphs.)
  const std::string drawn = R"js(
    const pixels = (element, text) => {
      const canvas = document.createElement('canvas');
      canvas.width = 240;
      canvas.height = 48;
      canvas.lang = element.lang || document.documentElement.lang;
      document.body.appendChild(canvas);
      const g = canvas.getContext('2d');
      g.font = getComputedStyle(element).font;
      g.fillText(text, 4, 32);
      const alpha = g.getImageData(0, 0, canvas.width, canvas.height).data.filter((_, i) => i % 4 === 3);
      canvas.remove();
      return alpha.join(',');
    };
    const texts = [...document.querySelectorAll('[role=radio][lang]')]
      .filter((e) => ['ko', 'ja', 'zh-CN', 'zh-TW'].includes(e.lang));
    const title = document.querySelector('[role=dialog] h3');
    if (title) texts.push(title);
    return texts.map((e) => {
      const text = e.textContent.trim();
      const glyphs = pixels(e, text);
      return { text, inked: /[1-9]/.test(glyphs),
               boxes: glyphs === pixels(e, '\uE000'.repeat([...text].length)) };
    });
  )js";
  auto expect_glyphs = [&](const json& measured, size_t at_least) {
    ASSERT_GE(measured.size(), at_least) << measured.dump();
    for (const json& m : measured) {
      EXPECT_TRUE(m["inked"].get<bool>()) << m.dump();
      EXPECT_FALSE(m["boxes"].get<bool>()) << m["text"] << " is drawn as boxes";
    }
  };
  expect_glyphs(json::parse(eval(drawn)), 4);

  // In Korean, the welcome's own texts too; the screenshot is kept to look at.
  eval("document.querySelector('[role=radio][lang=ko]').click(); return 0");
  ASSERT_TRUE(poll_until([&] {
    return eval(
               "return document.querySelector('[role=dialog]')?.textContent.includes('한국어') &&"
               " /[\uAC00-\uD7A3]/.test(document.querySelector('[role=dialog] h3')?.textContent ??"
               " '')") == "true";
  })) << eval("return document.querySelector('[role=dialog]')?.textContent");
  expect_glyphs(json::parse(eval(drawn)), 5);
  waits::settle(shell_->web_view());
  fs::path shot = fs::path(QN_SOURCE_DIR) / "test-artifacts" / "real-window-onboarding-ko.png";
  ASSERT_TRUE(snapshot(shot));
  EXPECT_GT(fs::file_size(shot), 5000u);
}

TEST_F(FrameWindow, APageWhoseProcessDiesIsReloadedOnceAndSaysSoAndNeverHoldsAClose) {
  const std::string notice = "The window's page stopped unexpectedly and was reloaded.";
  const std::string shows_notice =
      "return [...document.querySelectorAll('[role=status], [role=alert], .toast')]"
      ".some((e) => e.textContent.includes(" +
      json(notice).dump() + "))";
  eval("window.__before = true; return 0");
  WebKitWebView* view = shell_->web_view();
  int loads = 0;
  gulong counting = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
        if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(count);
      }),
      &loads);
  ASSERT_TRUE(spin_until([&] { return !commands_.empty(); }));
  commands_.clear();

  // The shell decides in its handler of a death and says which way on its error output; a
  // handler of ours that runs after it marks when the decision has been made.
  int deaths = 0;
  gulong after =
      g_signal_connect_after(view, "web-process-terminated",
                             G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer count) { ++*static_cast<int*>(count); }),
                             &deaths);
  // Neither handler outlives the test's own variables; the view is held until they are gone,
  // as the close below destroys it.
  struct Disconnect {
    WebKitWebView* view;
    std::vector<gulong> ids;
    ~Disconnect() {
      for (gulong id : ids)
        if (g_signal_handler_is_connected(view, id)) g_signal_handler_disconnect(view, id);
      g_object_unref(view);
    }
  } disconnect{WEBKIT_WEB_VIEW(g_object_ref(view)), {counting, after}};
  // What the shell says about the death that `kill` brings about.
  auto decision = [&](const std::function<void()>& kill) {
    const int before = deaths;
    ::testing::internal::CaptureStderr();
    kill();
    spin_until([&] { return deaths == before + 1; });
    return ::testing::internal::GetCapturedStderr();
  };
  const std::string so_soon = "not reloading it so soon";

  std::string said = decision([&] { webkit_web_view_terminate_web_process(view); });
  EXPECT_NE(said.find("reloading the page"), std::string::npos) << said;
  // The page boots again: its first call arrives, the frame is drawn and the notice shown.
  ASSERT_TRUE(spin_until([&] { return !commands_.empty(); })) << "the page never came back";
  ASSERT_TRUE(poll_until([&] {
    return frame_drawn() && eval("return window.__before === undefined") == "true" &&
           eval(shows_notice) == "true";
  })) << "no notice in the reloaded page";
  EXPECT_EQ(loads, 1);
  // The marker is gone from the address, so a reload of this page says nothing.
  EXPECT_EQ(eval("return location.search"), "\"\"");

  // A second death right after a reload is left alone, and a close is never held for a dead
  // page, even when the flag of a sync is up (a call the dead page sent may still land). How long
  // the checks above took is the machine's doing: the shell is told the death came at once.
  auto at_once = test_hooks::on<PageDeath>(PAGE_DEATH_POINT, [](const PageDeath& death) {
    if (*death.since_reload_us) *death.since_reload_us = 0;
  });
  said = decision([&] { webkit_web_view_terminate_web_process(view); });
  EXPECT_NE(said.find(so_soon), std::string::npos) << said;
  EXPECT_EQ(loads, 1);
  SYNC_IN_PROGRESS = true;
  gtk_window_close(GTK_WINDOW(shell_->window()));
  ASSERT_TRUE(spin_until([&] { return shell_->ended(); })) << "the close waits on a dead page";
  EXPECT_EQ(shell_->outcome().code, 0);
}

// Types into Tag Insights' search box and waits for the listed rows: "<status>|<row>;<row>".
const char* const SEARCH_TAGS =
    "const input = document.querySelector('input[placeholder=\"Search tags…\"]');"
    "const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
    "set.call(input, 'scarlet frock'); input.dispatchEvent(new Event('input', {bubbles: true}));"
    "return null";
const char* const LISTED =
    "const status = document.querySelector('[aria-label=\"Tag count\"]');"
    "const rows = [...document.querySelectorAll('.tag-insights-row')].map(r => "
    "r.firstChild.textContent);"
    "return (status ? status.textContent : '') + '|' + rows.join(';')";

TEST_F(FrameWindow, RanksTagsByMeaningInTheWorkerAndKeepsTheModelInTheCacheAcrossARestart) {
  {
    auto conn = state_->db_pool.get();
    ASSERT_TRUE(AppSettingsRepository::set(conn->conn(), "has_completed_onboarding", "true").ok());
    for (const char* id :
         {"6a1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c01", "6a1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c02"}) {
      test::add_image(conn->conn(), {.id = id,
                                     .original_name = "seed.png",
                                     .image_local_path = std::string("images/") + id + "/x.png"});
    }
  }
  ASSERT_TRUE(reload());
  for (const char* id :
       {"6a1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c01", "6a1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c02"}) {
    json args = {
        {"sourceImageId", id},
        {"input",
         {{"category", "SUBJECT"}, {"textEn", "red dress, blue hair"}, {"confidence", 1}}}};
    EXPECT_EQ(eval("return await window.webkit.messageHandlers.ipc.postMessage(" +
                   json{{"cmd", "create_prompt_chunk"}, {"args", args}}.dump() +
                   ").then(JSON.parse).then(r => 'err' in r ? r.err : 'ok')"),
              "\"ok\"");
  }
  EXPECT_EQ(eval(cache_model_files_script()), "4");
  // An entry of the real model's size, to see that the web view keeps one across a restart.
  EXPECT_EQ(eval("const cache = await caches.open('quillnook-size-probe');"
                 "await cache.put('https://huggingface.co/size-probe', new Response(new "
                 "Uint8Array(140 * 1024 * 1024)));"
                 "return (await (await cache.match('https://huggingface.co/size-probe'))"
                 ".arrayBuffer()).byteLength"),
            std::to_string(140 * 1024 * 1024));

  for (int launch = 0; launch < 2; ++launch) {
    if (launch == 1) {
      shell_.reset();
      open_shell();
      EXPECT_EQ(eval("const hit = await (await caches.open('quillnook-size-probe'))"
                     ".match('https://huggingface.co/size-probe');"
                     "return hit ? (await hit.arrayBuffer()).byteLength : -1"),
                std::to_string(140 * 1024 * 1024));
    }
    eval(
        "[...document.querySelectorAll('.app-sidebar button')].find(b => b.textContent.trim() "
        "=== 'Tag Insights').click(); return null");
    ASSERT_TRUE(poll_until([&] { return eval(LISTED) == "\"2 tags|blue hair;red dress\""; }))
        << eval(LISTED);
    eval(SEARCH_TAGS);
    EXPECT_TRUE(poll_until([&] { return eval(LISTED) == "\"1 result|red dress\""; }))
        << "launch " << launch << ": " << eval(LISTED);
  }
  fs::path shot = fs::path(QN_SOURCE_DIR) / "test-artifacts" / "real-window-semantic-search.png";
  EXPECT_TRUE(snapshot(shot));
}

}  // namespace
}  // namespace qn::gtk

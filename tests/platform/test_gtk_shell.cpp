// The desktop shell in a real window under Xvfb, in this process: the page and its policy,
// the asset scheme's scope, the command bridge's answers, the shell's own commands, events,
// the close guard, dialogs (the export's save dialog among them), dragged files and the restart
// of a reset.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/local_reset.h"
#include "app/startup.h"
#include "app/state.h"
#include "commands/registry.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/secret/secret_service_backend.h"
#include "shell/page/assets.h"
#include "shell/page/embedded_assets.h"
#include "shell/web_painting.h"
#include "shell_window.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"
#include "sync/sync_state.h"
#include "web_view_waits.h"

namespace qn::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using waits::spin_until;

std::string take_text(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

TEST_F(ShellWindow, WindowIsMainWithItsTitleSizesAndNoNativeTitleBar) {
  GtkWindow* w = GTK_WINDOW(shell_->window());
  EXPECT_STREQ(gtk_window_get_title(w), "quillnook");
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(w, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  // No native title: the title-bar slot holds a widget that is never drawn.
  GtkWidget* bar = gtk_window_get_titlebar(w);
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  // The minimum size holds for the page: asking for less leaves it at least 1024 x 600.
  // The window opens larger than that, so the request changes its size: the web view is
  // given the new size, and then the page sees it.
  GtkWidget* view = GTK_WIDGET(shell_->web_view());
  GtkAllocation before{};
  gtk_widget_get_allocation(view, &before);
  ASSERT_GT(before.width * before.height, 1024 * 600);
  bool resized = false;
  gulong id = g_signal_connect(view, "size-allocate",
                               G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer done) {
                                 *static_cast<bool*>(done) = true;
                               }),
                               &resized);
  eval(
      "window.__resized = new Promise((r) => addEventListener('resize', r, {once: true}));"
      "return 0");
  gtk_window_unmaximize(w);
  gtk_window_resize(w, 300, 200);
  GtkAllocation page = before;
  spin_until([&] {
    if (resized) gtk_widget_get_allocation(view, &page);
    resized = false;
    return page.width != before.width || page.height != before.height;
  });
  g_signal_handler_disconnect(view, id);
  EXPECT_GE(page.width, 1024);
  EXPECT_GE(page.height, 600);
  eval("await window.__resized; return 0");
  EXPECT_EQ(json::parse(eval("return [window.innerWidth >= 1024, window.innerHeight >= 600]")),
            (json{true, true}));
}

// Whether the window's web view composites only the regions that changed.
bool composites_damage_only(WebKitWebView* view) {
  bool on = false;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string(webkit_feature_get_identifier(feature)) == DAMAGE_COMPOSITING_FEATURE)
      on = webkit_settings_get_feature_enabled(webkit_web_view_get_settings(view), feature);
  }
  webkit_feature_list_unref(features);
  return on;
}

TEST_F(ShellWindow, AWindowPaintingOnTheCpuCompositesOnlyWhatChangedAndStillDrawsThePage) {
  const char* suite = std::getenv(CPU_PAINTING_VARIABLE);
  const std::string before = suite ? suite : "";
  EXPECT_EQ(composites_damage_only(shell_->web_view()), should_composite_damage_only(suite));
  shell_.reset();
  setenv(CPU_PAINTING_VARIABLE, "1", 1);
  start(page_assets());
  if (suite)
    setenv(CPU_PAINTING_VARIABLE, before.c_str(), 1);
  else
    unsetenv(CPU_PAINTING_VARIABLE);
  EXPECT_TRUE(composites_damage_only(shell_->web_view()));
  EXPECT_EQ(eval("return document.readyState"), "\"complete\"");
}

// How long WebKit's allocator keeps freed memory before returning it to the system, in ns: the
// setting the web process module changes. Read from the page's process through /proc, at the
// same offset into the engine's library as in this process.
constexpr const char* KEEP_SETTING = "pas_scavenger_max_epoch_delta";
constexpr std::uint64_t ENGINE_KEEP_NS = 300'000'000;

std::uint64_t* own_keep_setting() {
  return static_cast<std::uint64_t*>(dlsym(RTLD_DEFAULT, KEEP_SETTING));
}

// The web view's page processes started by this process.
std::vector<pid_t> page_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path program = fs::read_symlink(entry.path() / "exe", error);
    if (error || program.filename() != "WebKitWebProcess") continue;
    const std::string stat = test::read_file(entry.path() / "stat");
    // The parent's pid is the field after the closing bracket of the command name, and its state.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid()) found.push_back(std::stoi(name));
  }
  return found;
}

// The first mapping of a file named `library` in process `pid`, or 0.
std::uintptr_t mapped_base(pid_t pid, const std::string& library) {
  std::istringstream maps(test::read_file("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    if (line.find(library) == std::string::npos) continue;
    return std::stoull(line.substr(0, line.find('-')), nullptr, 16);
  }
  return 0;
}

TEST_F(ShellWindow, ThePagesProcessKeepsFreedMemoryForTenSecondsThroughItsModule) {
  std::uint64_t* own = own_keep_setting();
  if (!own || *own != ENGINE_KEEP_NS) GTEST_SKIP() << "this engine's allocator has no such setting";
  Dl_info engine{};
  ASSERT_NE(dladdr(own, &engine), 0);
  const std::string library = fs::path(engine.dli_fname).filename();
  const std::uintptr_t offset =
      reinterpret_cast<std::uintptr_t>(own) - reinterpret_cast<std::uintptr_t>(engine.dli_fbase);

  // The page process of the suite's previous window may still be on its way out.
  std::vector<pid_t> pages;
  spin_until([&] { return (pages = page_processes()).size() == 1; });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(mapped_base(pages[0], fs::path(QN_WEB_PROCESS_MODULE).filename()), 0u)
      << "the module was not loaded";
  const std::uintptr_t base = mapped_base(pages[0], library);
  ASSERT_NE(base, 0u);
  const int memory = open(("/proc/" + std::to_string(pages[0]) + "/mem").c_str(), O_RDONLY);
  ASSERT_GE(memory, 0);
  std::uint64_t kept = 0;
  const ssize_t read = pread(memory, &kept, sizeof kept, static_cast<off_t>(base + offset));
  close(memory);
  ASSERT_EQ(read, static_cast<ssize_t>(sizeof kept));
  EXPECT_EQ(kept, 10'000'000'000u);
  EXPECT_EQ(*own, ENGINE_KEEP_NS) << "this process is not the page's and keeps the engine's own";
}

TEST(WebProcessModule, ChangesOnlyTheEnginesOwnDefault) {
  std::uint64_t* own = own_keep_setting();
  if (!own || *own != ENGINE_KEEP_NS) GTEST_SKIP() << "this engine's allocator has no such setting";
  void* module = dlopen(QN_WEB_PROCESS_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto initialize =
      reinterpret_cast<void (*)(void*)>(dlsym(module, "webkit_web_extension_initialize"));
  ASSERT_NE(initialize, nullptr);
  // A value the engine did not start with (another build, or set by someone else) stays.
  for (const auto& [before, after] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{{123'000'000, 123'000'000},
                                                            {ENGINE_KEEP_NS, 10'000'000'000},
                                                            {10'000'000'000, 10'000'000'000}}) {
    *own = before;
    initialize(nullptr);
    EXPECT_EQ(*own, after) << "from " << before;
  }
  *own = ENGINE_KEEP_NS;
  dlclose(module);
}

TEST_F(ShellWindow, PageCarriesThePolicyAndOnlyHashedInlineScriptsRun) {
  EXPECT_EQ(eval("return window.__inlineRan === true"), "true");
  json policy = json::parse(eval(
      "const r = await fetch('/index.html'); return r.headers.get('content-security-policy')"));
  ASSERT_TRUE(policy.is_string());
  std::string csp = policy.get<std::string>();
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  for (const std::string& hash : assets_.script_hashes("/index.html")) {
    EXPECT_NE(csp.find(hash), std::string::npos) << hash;
  }
  EXPECT_EQ(json::parse(eval("const r = await fetch('/assets/app.js');"
                             "return r.headers.get('content-type')")),
            "text/javascript");

  ASSERT_TRUE(navigate("app://localhost/edited.html"));
  EXPECT_EQ(eval("return location.pathname"), "\"/edited.html\"");
  EXPECT_EQ(eval("return window.__inlineRan === true"), "false");
  EXPECT_EQ(eval("return window.__moduleRan === true"), "true");
}

TEST_F(ShellWindow, TheEmbeddedPageIsServedWithItsTypes) {
  // The program's own table: the page, its hashes in the policy and every script file.
  const page::AssetSource& real = page::embedded_assets();
  auto index = real.get("/index.html");
  ASSERT_TRUE(index.ok() && index.value().has_value());
  json served =
      json::parse(eval("const r = await fetch('/'); return { type: r.headers.get('content-type'),"
                       "csp: r.headers.get('content-security-policy'), status: r.status }"));
  EXPECT_EQ(served["status"], 200);
  EXPECT_NE(served["type"].get<std::string>().find("text/html"), std::string::npos);
  ASSERT_TRUE(served["csp"].is_string());
}

TEST_F(ShellWindow, AssetSchemeServesImagesAndRefusesTheDatabase) {
  test::ImageSpec spec;
  spec.width = 37;
  spec.height = 21;
  fs::path image = data_dir_ / "images" / "a b.png";
  test::write_image(image, test::ImageFormat::Png, spec);
  fs::path thumb = data_dir_ / "thumbnails" / "x" / "t.jpg";
  test::write_image(thumb, test::ImageFormat::Jpeg, spec);
  fs::path outside = tmp_ / "outside.png";
  test::write_image(outside, test::ImageFormat::Png, spec);
  fs::create_symlink(outside, data_dir_ / "images" / "link.png");

  EXPECT_EQ(image_width(asset_url(image)), 37);
  EXPECT_EQ(image_width(asset_url(thumb)), 37);
  EXPECT_EQ(image_width(asset_url(data_dir_ / "quillnook.db")), -1);
  EXPECT_EQ(image_width(asset_url(outside)), -1);
  EXPECT_EQ(image_width(asset_url(data_dir_ / "images" / "link.png")), -1);
  EXPECT_EQ(image_width(asset_url(data_dir_ / "images" / ".." / "quillnook.db")), -1);
  EXPECT_EQ(image_width(asset_url(data_dir_ / "images" / "missing.png")), -1);
}

// What sync does with an original: its bytes read with fetch through the asset scheme, which
// the page's policy allows; the scope still holds.
TEST_F(ShellWindow, ThePageReadsAnOriginalsBytesThroughTheAssetScheme) {
  fs::path image = data_dir_ / "images" / "id" / "id.png";
  test::write_flat_image(image, test::ImageFormat::Png, 64, 48, 90);
  auto read = [&](const fs::path& file) {
    return eval("try { const r = await fetch(" + json(asset_url(file)).dump() +
                ", { cache: 'no-store' }); return r.ok ? (await r.arrayBuffer()).byteLength : "
                "-r.status } catch (e) { return String(e) }");
  };
  EXPECT_EQ(read(image), std::to_string(fs::file_size(image)));
  EXPECT_NE(read(data_dir_ / "quillnook.db"),
            std::to_string(fs::file_size(data_dir_ / "quillnook.db")));
}

TEST_F(ShellWindow, CommandsAnswerWithOkOrErrAndTheirExactTexts) {
  json info = call("get_runtime_info");
  ASSERT_TRUE(info.contains("ok")) << info;
  // The same record the command table gives for this shell.
  CommandContext ctx{shell_->shell(), nullptr};
  commands::Outcome direct =
      commands::find_command("get_runtime_info")->invoke(ctx, json::object());
  ASSERT_TRUE(direct.ok);
  EXPECT_EQ(info["ok"], json::parse(direct.json_text));
  EXPECT_EQ(info["ok"]["appVersion"], "0.1.0");

  EXPECT_EQ(call("no_such_command"), (json{{"err", "Command no_such_command not found"}}));
  EXPECT_EQ(call("set_app_setting", {{"key", "theme"}}),
            (json{{"err",
                   "invalid args `value` for command `set_app_setting`: command "
                   "set_app_setting missing required key value"}}));
  EXPECT_EQ(call("set_app_setting", {{"key", "theme"}, {"value", "light"}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(call("get_app_setting", {{"key", "theme"}}), (json{{"ok", "light"}}));
  // A message that is not {cmd, args} is still answered.
  json odd = json::parse(
      eval("return JSON.parse(await window.webkit.messageHandlers.ipc.postMessage(42))"));
  EXPECT_TRUE(odd.contains("err")) << odd;
}

TEST_F(ShellWindow, ShellCommandsFollowTheWindowsGrants) {
  EXPECT_EQ(call("plugin:window|set_title", {{"title", "other"}}),
            (json{{"err", "Command plugin:window|set_title not allowed by ACL"}}));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shell_->window())), "quillnook");

  json maximized = call("plugin:window|is_maximized");
  ASSERT_TRUE(maximized.contains("ok")) << maximized;
  EXPECT_TRUE(maximized["ok"].is_boolean());

  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com/keys"}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            (json{{"err", "Not allowed to open url file:///etc/passwd"}}));
  EXPECT_EQ(opener_.opened, (std::vector<std::string>{"https://example.com/keys"}));

  // Bytes cross as base64 with the bytes mark, in the exact text the page takes them out of
  // without parsing it.
  test::write_file(data_dir_ / "images" / "note.txt", "hi!");
  json message = {{"cmd", "plugin:fs|read_file"},
                  {"args", {{"path", (data_dir_ / "images" / "note.txt").string()}}}};
  json read = json::parse(
      eval("return await window.webkit.messageHandlers.ipc.postMessage(" + message.dump() + ")"));
  EXPECT_EQ(read, R"({"ok":"aGkh","bytes":true})");
  json outside = call("plugin:fs|read_file", {{"path", (tmp_ / "x.txt").string()}});
  EXPECT_EQ(outside, (json{{"err", "forbidden path: " + (tmp_ / "x.txt").string()}}));
}

TEST_F(ShellWindow, PulledFilesCrossInTheMessagesBodyBesideTheirSizes) {
  auto post = [&](const std::string& body_js, const json& files) {
    json args = {{"files", files}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}};
    return json::parse(
        eval("return JSON.parse(await window.webkit.messageHandlers.ipc.postMessage({cmd: "
             "'plugin:fs|write_files', args: " +
             args.dump() + ", body: " + body_js + "}))"));
  };
  // Every byte value as the page's transport sends it, cut into two files.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  json written = post("btoa(String.fromCharCode(...Array.from({length: 256}, (_, i) => i)))",
                      json::array({{{"path", "images/w/low.bin"}, {"size", 100}},
                                   {{"path", "images/w/high.bin"}, {"size", 156}}}));
  EXPECT_EQ(written, (json{{"ok", nullptr}}));
  EXPECT_EQ(test::read_file(data_dir_ / "images" / "w" / "low.bin"), all.substr(0, 100));
  EXPECT_EQ(test::read_file(data_dir_ / "images" / "w" / "high.bin"), all.substr(100));

  // A typed array (it arrives as an object), text that is not base64, or a body the sizes do
  // not use up: nothing is written.
  json files = json::array({{{"path", "images/v/v.bin"}, {"size", 2}}});
  const std::pair<const char*, const char*> refused[] = {
      {"new Uint8Array(2)", "the shell expects a message's body as base64 text"},
      {"'!!'", "the call's body is not base64 text"},
      {"btoa('abc')",
       "invalid args `files` for command `write_files`: the files' sizes add up to 2 bytes, but "
       "3 were sent"},
  };
  for (const auto& [body, error] : refused) {
    EXPECT_EQ(post(body, files), (json{{"err", error}})) << body;
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / "images" / "v"));
}

TEST_F(ShellWindow, ArgumentsWrittenAsJsonTextReachTheCommandAsTheyWere) {
  auto post = [&](const std::string& args_js) {
    return json::parse(
        eval("return JSON.parse(await window.webkit.messageHandlers.ipc.postMessage({cmd: "
             "'set_app_setting', argsJson: " +
             args_js + "}))"));
  };
  // Escapes, non-ASCII text and a character outside the basic plane, as JSON.stringify writes them.
  EXPECT_EQ(post(R"(JSON.stringify({key: 'theme', value: 'l\u00e9ght "q"\n日\ud83d\ude00'}))"),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(call("get_app_setting", {{"key", "theme"}}),
            (json{{"ok", "l\u00e9ght \"q\"\n\u65e5\U0001F600"}}));
  const std::pair<const char*, const char*> refused[] = {
      {"42", "the shell expects a message's argsJson as text"},
      {"'{\"key\": '", "the shell expects a message {cmd, args}"},
      {"'[1]'", "the shell expects a message {cmd, args}"},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(post(args), (json{{"err", error}})) << args;
}

TEST_F(ShellWindow, DialogRunsOnTheWindowWhileCommandsAreStillAnswered) {
  test::write_file(tmp_ / "pick.png", "x");
  eval(
      "window.__picked = null; window.webkit.messageHandlers.ipc.postMessage({cmd: "
      "'plugin:dialog|open', args: {options: {multiple: true, filters: [{name: 'Images', "
      "extensions: ['png']}]}}}).then((r) => { window.__picked = JSON.parse(r); }); return 0");
  GtkFileChooser* dialog = wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);
  // The page keeps being answered while the dialog is open.
  EXPECT_TRUE(call("get_runtime_info").contains("ok"));
  ASSERT_TRUE(accept_file(dialog, tmp_ / "pick.png"));
  ASSERT_TRUE(spin_until([&] { return eval("return window.__picked !== null") == "true"; }));
  EXPECT_EQ(json::parse(eval("return window.__picked")),
            (json{{"ok", json::array({(tmp_ / "pick.png").string()})}}));
}

// Exports started from the page as its screens start them, answered in the real save dialog.
class ExportDialog : public ShellWindow {
 protected:
  // The answer lands in window.__saved.
  void start_export(const json& args) {
    eval(
        "window.__saved = undefined; window.webkit.messageHandlers.ipc.postMessage({cmd: "
        "'save_export_file', args: " +
        args.dump() + "}).then((r) => { window.__saved = JSON.parse(r); }); return 0");
  }
  json saved() {
    EXPECT_TRUE(spin_until([&] { return eval("return window.__saved !== undefined") == "true"; }));
    return json::parse(eval("return window.__saved"));
  }
  bool answered() { return eval("return window.__saved !== undefined") == "true"; }
  // Points the dialog at a folder and waits until it shows it.
  static void show_folder(GtkFileChooser* dialog, const fs::path& folder) {
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(dialog, folder.c_str()));
    ASSERT_TRUE(spin_until(
        [&] { return take_text(gtk_file_chooser_get_current_folder(dialog)) == folder.string(); }));
  }
  static bool filter_admits(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME);
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
  }
};

TEST_F(ExportDialog, TheSaveDialogProposesTheNameWithOneFilterAndWritesWhereItIsAccepted) {
  const std::string contents = "{\"title\":\"\u00e9t\u00e9 \u2014 \u6f22\"}\n";
  start_export(
      {{"kind", "json"}, {"suggestedName", "../exports/Templates: 2026"}, {"contents", contents}});
  GtkFileChooser* dialog = wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);

  EXPECT_EQ(gtk_file_chooser_get_action(dialog), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_EQ(take_text(gtk_file_chooser_get_current_name(dialog)), "Templates 2026.json");
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(dialog));
  const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
  EXPECT_TRUE(title == nullptr || *title == '\0') << title;
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(shell_->window()));
  // One filter, "JSON", chosen, admitting .json in any case and nothing else.
  GSList* filters = gtk_file_chooser_list_filters(dialog);
  ASSERT_EQ(g_slist_length(filters), 1u);
  GtkFileFilter* json_filter = GTK_FILE_FILTER(filters->data);
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(json_filter), "JSON");
  EXPECT_EQ(gtk_file_chooser_get_filter(dialog), json_filter);
  EXPECT_TRUE(filter_admits(json_filter, "a.json"));
  EXPECT_TRUE(filter_admits(json_filter, "B.JSON"));
  EXPECT_FALSE(filter_admits(json_filter, "c.txt"));
  EXPECT_FALSE(filter_admits(json_filter, "json"));

  // While the dialog waits, the page's other commands are answered: one on the command thread
  // and one that, like the export itself, runs as a task.
  EXPECT_TRUE(call("get_runtime_info").contains("ok"));
  EXPECT_TRUE(call("clear_app_cache").contains("ok"));
  EXPECT_FALSE(answered());

  // The user picks a folder and types a name without the extension.
  fs::create_directories(tmp_ / "exports");
  show_folder(dialog, tmp_ / "exports");
  gtk_file_chooser_set_current_name(dialog, "picked");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(saved(), (json{{"ok", (tmp_ / "exports" / "picked.json").string()}}));
  EXPECT_EQ(test::read_file(tmp_ / "exports" / "picked.json"), contents);
}

TEST_F(ExportDialog, CancellingAnswersNullAndWritesNothing) {
  fs::create_directories(tmp_ / "exports");
  start_export({{"kind", "csv"}, {"suggestedName", "tags"}, {"contents", "tag,count\n"}});
  GtkFileChooser* dialog = wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(take_text(gtk_file_chooser_get_current_name(dialog)), "tags.csv");
  show_folder(dialog, tmp_ / "exports");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(saved(), (json{{"ok", nullptr}}));
  EXPECT_TRUE(fs::is_empty(tmp_ / "exports"));
}

// The dialog asked about the name as typed; the added extension lands on another file, so the
// dialog opens again on that file, in the folder the user chose, before anything is written.
TEST_F(ExportDialog, AnAddedExtensionThatLandsOnAFileOpensTheDialogAgainInItsFolder) {
  fs::create_directories(tmp_ / "exports");
  test::write_file(tmp_ / "exports" / "kept.json", "keep me");
  start_export({{"kind", "json"}, {"suggestedName", "new"}, {"contents", "{}"}});
  GtkFileChooser* first = wait_for_file_chooser();
  ASSERT_NE(first, nullptr);
  show_folder(first, tmp_ / "exports");
  gtk_file_chooser_set_current_name(first, "kept");
  gtk_dialog_response(GTK_DIALOG(first), GTK_RESPONSE_ACCEPT);

  GtkFileChooser* again = nullptr;
  ASSERT_TRUE(spin_until([&] {
    again = wait_for_file_chooser();
    return again != nullptr && take_text(gtk_file_chooser_get_current_name(again)) == "kept.json";
  }));
  ASSERT_TRUE(spin_until([&] {
    return take_text(gtk_file_chooser_get_current_folder(again)) == (tmp_ / "exports").string();
  }));
  EXPECT_FALSE(answered());
  gtk_dialog_response(GTK_DIALOG(again), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(saved(), (json{{"ok", nullptr}}));
  EXPECT_EQ(test::read_file(tmp_ / "exports" / "kept.json"), "keep me");
}

TEST_F(ShellWindow, DraggedFilesReachThePageAsTheShellsDragEvents) {
  DropTracker& drag = shell_->drop_tracker();
  drag.motion(40, 50);
  drag.entered_with({"/tmp/a.png"});
  drag.motion(41, 51);
  drag.leave_pending();
  drag.drop(42, 52, {"/tmp/a.png", "/tmp/b.jpg"});
  ASSERT_TRUE(spin_until([&] { return events().size() == 3; }));
  json seen = events();
  EXPECT_EQ(seen[0],
            (json{{"event", "shell://drag-enter"},
                  {"payload", {{"paths", {"/tmp/a.png"}}, {"position", {{"x", 40}, {"y", 50}}}}}}));
  EXPECT_EQ(seen[1], (json{{"event", "shell://drag-over"},
                           {"payload", {{"position", {{"x", 41}, {"y", 51}}}}}}));
  EXPECT_EQ(seen[2]["event"], "shell://drag-drop");
  EXPECT_EQ(seen[2]["payload"]["paths"], (json{"/tmp/a.png", "/tmp/b.jpg"}));
}

TEST_F(ShellWindow, CloseDuringSyncIsHeldBackUntilQuitAppExitsZero) {
  EXPECT_EQ(call("set_sync_in_progress", {{"active", true}}), (json{{"ok", nullptr}}));
  gtk_window_close(GTK_WINDOW(shell_->window()));
  ASSERT_TRUE(spin_until([&] { return events().size() == 1; }));
  EXPECT_EQ(events()[0], (json{{"event", "sync-close-requested"}, {"payload", nullptr}}));
  // The window is still there, and a second close asks again.
  ASSERT_NE(shell_->window(), nullptr);
  EXPECT_FALSE(shell_->ended());
  EXPECT_TRUE(call("plugin:window|close").contains("ok"));
  ASSERT_TRUE(spin_until([&] { return events().size() == 2; }));
  EXPECT_FALSE(shell_->ended());

  eval("window.webkit.messageHandlers.ipc.postMessage({cmd: 'quit_app', args: {}}); return 0");
  ASSERT_TRUE(spin_until([&] { return shell_->ended(); }));
  EXPECT_EQ(shell_->outcome().ending, Ending::Exit);
  EXPECT_EQ(shell_->outcome().code, 0);
  EXPECT_FALSE(SYNC_IN_PROGRESS.load());
}

TEST_F(ShellWindow, CloseWithoutSyncEndsTheRunWithZero) {
  gtk_window_close(GTK_WINDOW(shell_->window()));
  ASSERT_TRUE(spin_until([&] { return shell_->ended(); }));
  EXPECT_EQ(shell_->window(), nullptr);
  EXPECT_EQ(shell_->outcome().code, 0);
}

TEST_F(ShellWindow, ResetLocalDataRestartsIntoAWipedDataFolderEvenDuringSync) {
  EXPECT_EQ(call("set_app_setting", {{"key", "theme"}, {"value", "light"}}),
            (json{{"ok", nullptr}}));
  test::write_file(data_dir_ / "images" / "old.png", "x");
  SYNC_IN_PROGRESS = true;
  eval(
      "window.webkit.messageHandlers.ipc.postMessage({cmd: 'reset_local_data', args: {}});"
      "return 0");
  ASSERT_TRUE(spin_until([&] { return shell_->ended(); }));
  EXPECT_EQ(shell_->outcome().ending, Ending::Restart);
  EXPECT_TRUE(fs::exists(danger_zone::reset_marker_path(data_dir_)));

  // As the program does: the shell goes with every command in flight and the state with it,
  // so the database is closed before start-up runs again and wipes the folder.
  shell_.reset();
  EXPECT_TRUE(state_.expired());
  SYNC_IN_PROGRESS = false;
  start(assets_);
  EXPECT_FALSE(fs::exists(danger_zone::reset_marker_path(data_dir_)));
  EXPECT_FALSE(fs::exists(data_dir_ / "images" / "old.png"));
  EXPECT_EQ(call("get_app_setting", {{"key", "theme"}}), (json{{"ok", nullptr}}));
}

// Every regular file below `dir`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), dir).string());
  }
  return out;
}

TEST_F(ShellWindow, TheWebViewKeepsItsCacheAndDataInTheAppsFoldersWhereClearingAndResetReachThem) {
  const fs::path cache_dir = tmp_ / "cache" / "com.quillnook.app";
  const fs::path webview_dir = data_dir_ / "webview";
  // Something stored by each kind of website storage the page may use.
  EXPECT_EQ(
      eval("localStorage.setItem('library', 'old');"
           "return await new Promise((resolve) => {"
           "  const open = indexedDB.open('library', 1);"
           "  open.onupgradeneeded = () => open.result.createObjectStore('rows');"
           "  open.onsuccess = () => {"
           "    const tx = open.result.transaction('rows', 'readwrite');"
           "    tx.objectStore('rows').put('old', 'key');"
           "    tx.oncomplete = () => resolve('stored'); tx.onerror = () => resolve('failed');"
           "  };"
           "  open.onerror = () => resolve('refused');"
           "})"),
      "\"stored\"");
  auto stored = [&](const std::string& part) {
    for (const std::string& f : files_below(webview_dir)) {
      if (f.find(part) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(spin_until([&] { return stored("localstorage") && stored("indexeddb"); }))
      << "the web view's data is not under " << webview_dir;
  ASSERT_TRUE(spin_until([&] { return !files_below(cache_dir).empty(); }))
      << "the web view's cache is not under " << cache_dir;
  // Nothing lands in the folders named after the program.
  EXPECT_FALSE(fs::exists(tmp_ / "data" / "quillnook"));
  EXPECT_FALSE(fs::exists(tmp_ / "cache" / "quillnook"));

  // Clearing the cache reaches the web view's files (its salt file stays) while it runs.
  json cleared = call("clear_app_cache");
  ASSERT_TRUE(cleared.contains("ok")) << cleared.dump();
  for (const std::string& f : files_below(cache_dir)) {
    EXPECT_EQ(fs::path(f).filename(), "salt") << f;
  }
  EXPECT_EQ(eval("return localStorage.getItem('library')"), "\"old\"");

  // A reset of local data leaves nothing of the old library in the web view either.
  eval(
      "window.webkit.messageHandlers.ipc.postMessage({cmd: 'reset_local_data', args: {}});"
      "return 0");
  ASSERT_TRUE(spin_until([&] { return shell_->ended(); }));
  // WebKit itself has removed the page's storage by the time the shell ends for the restart:
  // its network process has nothing of it left to write back while start-up wipes the folder.
  EXPECT_FALSE(stored("localstorage"));
  EXPECT_FALSE(stored("indexeddb"));
  shell_.reset();
  start(assets_);
  EXPECT_EQ(eval("return localStorage.getItem('library')"), "null");
  EXPECT_EQ(eval("return await new Promise((resolve) => {"
                 "  const open = indexedDB.open('library', 1);"
                 "  open.onupgradeneeded = () => resolve('gone');"
                 "  open.onsuccess = () => resolve('kept');"
                 "})"),
            "\"gone\"");
}

// --- before the page paints ---------------------------------------------------------------

// A page that paints nothing of its own: what shows is the web view's own background, which is
// all a window shows before the app's page has painted.
class BlankPageWindow : public ShellWindow {
 protected:
  const page::AssetSource& page_assets() override { return blank_; }
  bool page_ready() override {
    return shell_->web_view() && !webkit_web_view_is_loading(shell_->web_view()) &&
           eval("return document.readyState") == "\"complete\"";
  }
  // The colour at the middle of what the view shows, as "#rrggbb".
  std::string shown_colour() {
    const fs::path png = tmp_ / "blank.png";
    if (!waits::snapshot_png(shell_->web_view(), png)) return "no snapshot";
    cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
    cairo_surface_flush(surface);
    const int x = cairo_image_surface_get_width(surface) / 2;
    const int y = cairo_image_surface_get_height(surface) / 2;
    const auto* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t pixel;
    std::memcpy(&pixel, row + x * 4, 4);
    cairo_surface_destroy(surface);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", (pixel >> 16) & 0xff, (pixel >> 8) & 0xff,
                  pixel & 0xff);
    return text;
  }
  page::MemoryAssets blank_{{{"/index.html",
                              "<!doctype html><html><head><title>quillnook</title></head>"
                              "<body></body></html>"}}};
};

TEST_F(BlankPageWindow, TheViewShowsTheStoredThemesBaseColourUntilThePagePaints) {
  // No theme stored: the page paints dark first.
  EXPECT_EQ(shown_colour(), DARK_PAGE_BACKGROUND);
  EXPECT_EQ(call("set_app_setting", {{"key", "theme"}, {"value", "light"}}),
            (json{{"ok", nullptr}}));
  shell_.reset();
  start(blank_);
  EXPECT_EQ(shown_colour(), LIGHT_PAGE_BACKGROUND);
}

// --- a keychain that never answers ----------------------------------------------------------

// A private session bus on which the Secret Service is started on demand and never comes up, as
// on a desktop without a keyring (where the bus gives up after 25 s, for every call again). Here
// the bus waits for it far longer than any test, so a close that waited on it would never end.
// Run alone (ctest's gtk_shell_silent_keyring): a process picks its session bus once.
class SilentKeyringWindow : public ShellWindow {
 protected:
  void SetUp() override {
    if (!std::getenv("QN_SILENT_BUS_TEST")) {
      GTEST_SKIP() << "run by ctest as gtk_shell_silent_keyring";
    }
    const fs::path services = tmp_ / "services";
    fs::create_directories(services);
    activations_ = tmp_ / "activations";
    test::write_file(services / "org.freedesktop.secrets.service",
                     "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sh -c 'echo $$ >> " +
                         activations_.string() + "; exec sleep 3600'\n");
    const fs::path config = tmp_ / "bus.conf";
    test::write_file(
        config, "<busconfig><type>session</type><listen>unix:path=" + (tmp_ / "bus").string() +
                    "</listen><servicedir>" + services.string() +
                    "</servicedir><limit name=\"service_start_timeout\">3600000</limit>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    const std::string pid_file = (tmp_ / "bus.pid").string();
    ASSERT_EQ(std::system(("dbus-daemon --fork --config-file=" + config.string() +
                           " --print-pid=3 3>" + pid_file)
                              .c_str()),
              0);
    bus_pid_ = std::stoi(test::read_file(pid_file));
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (tmp_ / "bus").string()).c_str(), 1);
    keychain_ = make_secret_service_backend();
    ShellWindow::SetUp();
  }
  void TearDown() override {
    ShellWindow::TearDown();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    for (int pid : activated()) ::kill(pid, SIGTERM);
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }
  // The Secret Services the bus has started for a caller, by process id.
  std::vector<int> activated() {
    std::vector<int> pids;
    std::istringstream lines(fs::exists(activations_) ? test::read_file(activations_) : "");
    for (int pid; lines >> pid;) pids.push_back(pid);
    return pids;
  }
  void post(const std::string& cmd, const json& args) {
    eval("window.webkit.messageHandlers.ipc.postMessage(" +
         json{{"cmd", cmd}, {"args", args}}.dump() + ").catch(() => {}); return 0");
  }
  fs::path activations_;
  int bus_pid_ = -1;
};

TEST_F(SilentKeyringWindow, ClosingWhileACommandWaitsOnTheKeychainDoesNotWaitForIt) {
  post("has_sync_refresh_token", {{"provider", "google_drive"}});
  // The command is in the keychain's wait: the bus has started a Secret Service for it.
  ASSERT_TRUE(spin_until([&] { return !activated().empty(); }));
  // More calls on the keychain queue behind it.
  post("has_sync_refresh_token", {{"provider", "google_drive"}});
  post("has_api_key", {{"provider", "openai"}});
  gtk_window_close(GTK_WINDOW(shell_->window()));
  ASSERT_TRUE(spin_until([&] { return shell_->ended(); }));
  // The shell ends with every command in flight while the Secret Service they wait for is still
  // starting (the bus waits an hour for it): the close waited neither for it nor for the calls
  // queued behind, and none of those asked the bus for it again.
  shell_.reset();
  EXPECT_EQ(activated().size(), 1u);
}

}  // namespace
}  // namespace qn::gtk

// The command bridge under load in a real window under Xvfb: a burst of imports and in-call
// commands from the page with the thumbnail events flowing back, then a reply held past the
// time the web view keeps its own script context for messages. Built with the sanitizers,
// the suite proves nothing the shell creates, uses or releases in the script engine goes
// wrong: every call is answered and the process ends with no report.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "shell_window.h"
#include "support/image_fixtures.h"
#include "web_view_waits.h"

namespace qn::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using waits::spin_until;

constexpr int IMPORTS = 500;
constexpr int CALLS = 5000;

using BridgeStress = ShellWindow;

TEST_F(BridgeStress, ImportsAndCallsInABurstAreAllAnsweredWhileThumbnailEventsFlow) {
  // Larger than a thumbnail, so every import makes one and announces it.
  const fs::path first = tmp_ / "in" / "0.jpg";
  test::write_image(first, test::ImageFormat::Jpeg, test::red_blue_halves(640, 480));
  json paths = json::array({first.string()});
  for (int i = 1; i < IMPORTS; ++i) {
    fs::path copy = tmp_ / "in" / (std::to_string(i) + ".jpg");
    fs::copy_file(first, copy);
    paths.push_back(copy.string());
  }

  // Ten in-call commands after each import, all sent before any answer is awaited.
  json outcome = json::parse(
      eval("const post = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage({cmd, args});"
           "const paths = " +
           paths.dump() + "; const calls = " + std::to_string(CALLS) +
           ";"
           "const imports = []; const reads = [];"
           "paths.forEach((p, i) => {"
           "  imports.push(post('import_source_image', {sourcePath: p, initialPersonaId: null,"
           "                                            importId: 'burst-' + i}));"
           "  for (let k = 0; k < calls / paths.length; k++)"
           "    reads.push(post('get_app_setting', {key: 'theme'}));"
           "});"
           "const done = await Promise.all(imports);"
           "const read = await Promise.all(reads);"
           "return { imported: done.filter((r) => r.ok && typeof r.ok.id === 'string').length,"
           "  read: read.filter((r) => 'ok' in r && r.ok === null).length,"
           "  firstError: [...done, ...read].find((r) => !('ok' in r)) ?? null };"));
  EXPECT_EQ(outcome["imported"], IMPORTS) << outcome.dump();
  EXPECT_EQ(outcome["read"], CALLS) << outcome.dump();
  EXPECT_EQ(outcome["firstError"], nullptr);

  const std::string thumbnails_ready =
      "return window.__events.filter((e) => e.event === 'source-image-thumbnail-ready').length";
  ASSERT_TRUE(spin_until([&] { return eval(thumbnails_ready) == std::to_string(IMPORTS); },
                         std::chrono::seconds(90)))
      << eval(thumbnails_ready);
  EXPECT_EQ(call("list_all_source_images")["ok"].size(), static_cast<size_t>(IMPORTS));
}

TEST_F(BridgeStress, AReplyHeldPastTheWebViewsIdleTimeIsStillAnsweredSafely) {
  // A dialog holds its reply until it is answered; the web view meanwhile sees no message
  // for longer than it keeps the script context it made for them.
  eval(
      "window.__picked = undefined; window.webkit.messageHandlers.ipc.postMessage({cmd: "
      "'plugin:dialog|open', args: {options: {}}}).then((r) => { window.__picked = r; });"
      "return 0");
  GtkFileChooser* dialog = wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);
  spin_until([] { return false; }, std::chrono::seconds(13));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return eval("return window.__picked !== undefined") == "true"; }));
  EXPECT_EQ(json::parse(eval("return window.__picked")), (json{{"ok", nullptr}}));
  // The page goes on calling after the context it was answered in is gone.
  spin_until([] { return false; }, std::chrono::seconds(2));
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(call("get_app_setting", {{"key", "theme"}}), (json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace qn::gtk

// The command bridge under load in a real window under Xvfb: a burst of imports and in-call
// commands from the page with the thumbnail events flowing back, then shells that go with
// answers in flight and new ones in the same process, as a reset's restart makes them. Built
// with the sanitizers, the suite proves nothing the shell creates, uses or releases in the
// script engine goes wrong: every call is answered and the process ends with no report.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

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
      eval("const post = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage({cmd, args})"
           "  .then(JSON.parse);"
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
  ASSERT_TRUE(waits::poll_until([&] { return eval(thumbnails_ready) == std::to_string(IMPORTS); }))
      << eval(thumbnails_ready);
  EXPECT_EQ(call("list_all_source_images")["ok"].size(), static_cast<size_t>(IMPORTS));
}

TEST_F(BridgeStress, ShellsComeAndGoWithRepliesInFlightAndEachNewOneAnswersItsBurst) {
  // `count` in-call commands sent at once; `wait` awaits them and answers how many came back
  // ok, else the page leaves them in flight.
  auto burst = [&](int count, bool wait) {
    return eval(
        "const post = () => window.webkit.messageHandlers.ipc.postMessage("
        "  {cmd: 'get_app_setting', args: {key: 'theme'}}).then(JSON.parse);"
        "const sent = Array.from({length: " +
        std::to_string(count) + "}, post);" +
        (wait ? "return (await Promise.all(sent)).filter((r) => r.ok === null).length;"
              : "return 0;"));
  };
  // As a reset's restart does: the shell goes while answers are on their way, and a new one
  // takes the same process.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(burst(1000, true), "1000") << "round " << round;
    burst(1000, false);
    shell_.reset();
    start(assets_);
  }
  EXPECT_EQ(burst(1000, true), "1000");
}

// Every script context the page's messages arrived in, until the web view ends it: it ends one
// once its use pauses for some seconds. Watched through its global object, which goes with it.
class MessageContexts {
 public:
  MessageContexts() {
    signal_ =
        g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    hook_ = g_signal_add_emission_hook(signal_, 0, &MessageContexts::on_message, this, nullptr);
  }
  ~MessageContexts() {
    g_signal_remove_emission_hook(signal_, hook_);
    for (JSCWeakValue* global : globals_) {
      g_signal_handlers_disconnect_by_data(global, this);
      g_object_unref(global);
    }
  }
  MessageContexts(const MessageContexts&) = delete;
  MessageContexts& operator=(const MessageContexts&) = delete;

  size_t seen() const { return globals_.size(); }
  bool all_ended() const { return ended_ == globals_.size(); }

 private:
  static gboolean on_message(GSignalInvocationHint*, guint count, const GValue* values,
                             gpointer data) {
    auto* self = static_cast<MessageContexts*>(data);
    if (count < 2) return TRUE;
    auto* message = static_cast<JSCValue*>(g_value_get_object(&values[1]));
    if (!message) return TRUE;
    JSCValue* global = jsc_context_get_global_object(jsc_value_get_context(message));
    JSCWeakValue* weak = jsc_weak_value_new(global);
    g_object_unref(global);
    g_signal_connect_swapped(weak, "cleared", G_CALLBACK(&MessageContexts::ended), self);
    self->globals_.push_back(weak);
    return TRUE;
  }
  static void ended(MessageContexts* self) { ++self->ended_; }
  guint signal_ = 0;
  gulong hook_ = 0;
  std::vector<JSCWeakValue*> globals_;
  size_t ended_ = 0;
};

// Large answers, then a pause: the web view ends the script context its messages arrived in
// once they pause for some seconds, and the program must still be there to answer the next.
TEST_F(BridgeStress, LargeAnswersThenAPauseLeaveTheProgramAnswering) {
  MessageContexts contexts;
  std::string big(2 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(call("set_app_setting", {{"key", "big"}, {"value", big}}).contains("ok"));
  EXPECT_EQ(eval("const post = () => window.webkit.messageHandlers.ipc.postMessage("
                 "  {cmd: 'get_app_setting', args: {key: 'big'}}).then(JSON.parse);"
                 "const all = await Promise.all(Array.from({length: 40}, post));"
                 "return all.filter((r) => typeof r.ok === 'string' && r.ok.length === " +
                 std::to_string(big.size()) + ").length;"),
            "40");
  ASSERT_GT(contexts.seen(), 0u);
  // The pause lasts until the web view has ended every context the answers were made in.
  spin_until([&] { return contexts.all_ended(); });
  EXPECT_EQ(call("get_app_setting", {{"key", "big"}})["ok"], big);
}

// A call answered only after the web view has ended the context it arrived in, as a dialog left
// open while the page is quiet answers: the answer reaches the page, and so do the next ones.
TEST_F(BridgeStress, AnAnswerAfterTheWebViewEndedItsCallsContextReachesThePage) {
  MessageContexts contexts;
  test::write_file(tmp_ / "pick.png", "x");
  eval(
      "window.__picked = null; window.webkit.messageHandlers.ipc.postMessage({cmd: "
      "'plugin:dialog|open', args: {options: {multiple: true}}}).then((r) => { window.__picked = "
      "JSON.parse(r); "
      "}); return 0");
  GtkFileChooser* dialog = wait_for_file_chooser();
  ASSERT_NE(dialog, nullptr);
  ASSERT_GT(contexts.seen(), 0u);
  spin_until([&] { return contexts.all_ended(); });
  ASSERT_TRUE(accept_file(dialog, tmp_ / "pick.png"));
  spin_until([&] { return eval("return window.__picked !== null") == "true"; });
  EXPECT_EQ(json::parse(eval("return window.__picked")),
            (json{{"ok", json::array({(tmp_ / "pick.png").string()})}}));
  // A large answer in the context the web view holds now, twice: the first would leave the web
  // view's string table pointing at a string the ended context freed, the second would find it.
  std::string big(1 << 20, 'y');
  ASSERT_TRUE(call("set_app_setting", {{"key", "big"}, {"value", big}}).contains("ok"));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("get_app_setting", {{"key", "big"}})["ok"], big);
}

}  // namespace
}  // namespace qn::gtk

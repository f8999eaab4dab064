// The prompt basket and its dock in the real window under Xvfb, on the app's page (its
// test-endpoints build, every outside address at a closed port of 127.0.0.1): the page is a
// secure context with crypto.randomUUID (the basket's item ids), the dock's mode is still there
// after the program starts again on the same data folder, and a click on Copy that the X server
// makes fills the X clipboard with the compiled prompt.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "app_window.h"
#include "x_input.h"

namespace qn::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Nothing listens there: a page that tried to reach outside would fail, not leave the machine.
const char* const NOWHERE = "http://127.0.0.1:9";

// The dock's reserved room as the frame reads it: "<height> <width>".
const char* const RESERVED =
    "const style = document.documentElement.style;"
    "return style.getPropertyValue('--prompt-dock-reserved-height') + ' ' +"
    "  style.getPropertyValue('--prompt-dock-reserved-width')";

// The centre of the shown button named `name` (its label or its text), in page pixels.
std::string button_centre(const std::string& name, const std::string& within = "document") {
  return "const b = [...(" + within +
         ").querySelectorAll('button')].find((e) => e.getClientRects().length > 0 &&"
         " ((e.getAttribute('aria-label') || e.textContent).trim() === " +
         json(name).dump() +
         "));"
         "if (!b) return null; const r = b.getBoundingClientRect();"
         "return { x: r.left + r.width / 2, y: r.top + r.height / 2 }";
}

class BasketWindow : public AppWindow {
 protected:
  void SetUp() override {
    AppWindow::SetUp();
    ok("set_app_setting", {{"key", "has_completed_onboarding"}, {"value", "true"}});
    open_app();
  }

  void open_app() {
    ASSERT_TRUE(open_with_endpoints(NOWHERE));
    // The dock's script loads apart from the first screen's.
    ASSERT_TRUE(eventually([&] { return dock_shown(); })) << "the dock never showed";
  }

  // The program ends and starts again on the same data folder, as a second launch does.
  void restart() {
    shell_.reset();
    start(page_assets());
    open_app();
  }

  bool dock_shown() {
    return eval("return !!document.querySelector('[role=region][aria-label=\"Prompt Basket\"]')") ==
           "true";
  }

  static std::string in_dock() {
    return "document.querySelector('[role=region][aria-label=\"Prompt Basket\"]')";
  }

  // Clicks the button with the pointer of the X server; false when it is not shown.
  bool real_click(const std::string& name, const std::string& within = "document") {
    json at = json::parse(eval(button_centre(name, within)));
    if (!at.is_object()) return false;
    return x_input::click_at(shell_->web_view(), at["x"].get<double>(), at["y"].get<double>());
  }

  std::string pressed_mode() {
    return eval(
        "return [...document.querySelectorAll('.dock-mode-button[aria-pressed=true]')]"
        ".map((b) => b.getAttribute('aria-label')).join()");
  }

  // Adds one tag through the dock's "+ Tag": a new chip opens for editing, Enter keeps it.
  void add_tag(const std::string& text) {
    ASSERT_EQ(eval("const b = [...document.querySelectorAll('.dock-footer button')]"
                   ".find((e) => e.textContent.trim() === '+ Tag'); b.click(); return !!b"),
              "true");
    ASSERT_TRUE(eventually([&] {
      return eval("return document.activeElement?.getAttribute('aria-label') === 'Tag text'") ==
             "true";
    }));
    eval(
        "const input = document.activeElement;"
        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, " +
        json(text).dump() +
        ");"
        "input.dispatchEvent(new Event('input', { bubbles: true }));"
        "input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));"
        "return 0");
  }
};

TEST_F(BasketWindow, IsASecureContextWithRandomUuids) {
  json page =
      json::parse(eval("return { secure: isSecureContext, first: crypto.randomUUID(), second: "
                       "crypto.randomUUID() }"));
  EXPECT_EQ(page["secure"], true);
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(page["first"].get<std::string>(), v4)) << page.dump();
  EXPECT_NE(page["first"], page["second"]);
}

TEST_F(BasketWindow, KeepsTheDockModeAcrossARestart) {
  // A first launch docks the basket at the right.
  EXPECT_EQ(pressed_mode(), "\"Right docked mode\"");
  EXPECT_EQ(eval(RESERVED), "\"0px 360px\"");
  const struct {
    const char* button;
    const char* reserved;
  } modes[] = {{"Bottom docked mode", "240px 0px"},
               {"Floating mode", "0px 0px"},
               {"Right docked mode", "0px 360px"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.button);
    ASSERT_TRUE(real_click(mode.button, in_dock()));
    ASSERT_TRUE(eventually([&] { return pressed_mode() == json(mode.button).dump(); }))
        << pressed_mode();
    EXPECT_EQ(eval(RESERVED), json(mode.reserved).dump());
    restart();
    EXPECT_EQ(pressed_mode(), json(mode.button).dump());
    EXPECT_EQ(eval(RESERVED), json(mode.reserved).dump());
  }
}

TEST_F(BasketWindow, ARealClickOnCopyPutsTheCompiledPromptOnTheXClipboard) {
  add_tag("portrait");
  add_tag("  soft   light ");
  const std::string output =
      "return document.querySelector('[data-testid=prompt-output]')?.innerText.replace(/\\s+/g, ' "
      "')"
      ".trim() ?? ''";
  ASSERT_TRUE(eventually([&] { return eval(output) == "\"portrait, soft light\""; }))
      << eval(output);

  x_input::set_clipboard_text("before the click");
  ASSERT_TRUE(real_click("Copy", in_dock()));
  EXPECT_TRUE(eventually([&] { return eval(button_centre("Copied!", in_dock())) != "null"; }))
      << "the button never said Copied!";
  EXPECT_EQ(x_input::clipboard_text().value_or("<no text>"), "portrait, soft light");

  waits::settle(shell_->web_view());
  fs::path shot = fs::path(QN_SOURCE_DIR) / "test-artifacts" / "real-window-basket-copied.png";
  EXPECT_TRUE(waits::snapshot_png(shell_->web_view(), shot));
}

}  // namespace
}  // namespace qn::gtk

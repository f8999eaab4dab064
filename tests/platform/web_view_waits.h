// Waiting on the real window's main loop in the in-process window suites: a condition, a
// script's answer, a finished load, a snapshot, a page that has drawn what it was asked to.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qn::gtk::waits {

// Runs the main loop until `done` holds. No limit unless one is given: a wait that never ends
// is ended by ctest's TIMEOUT, which names the test that hung. A condition made true by a
// main-loop callback is seen as it runs; with nothing to dispatch, the loop blocks until an
// event comes or a one-millisecond source wakes it to look at one another thread makes true.
inline bool spin_until(const std::function<bool()>& done,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  const auto end =
      std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds::zero());
  while (!done()) {
    if (limit && std::chrono::steady_clock::now() > end) return false;
    if (g_main_context_iteration(nullptr, FALSE)) continue;
    bool woke = false;
    const guint wake = g_timeout_add(
        1,
        +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &woke);
    g_main_context_iteration(nullptr, TRUE);
    if (!woke) g_source_remove(wake);
  }
  return true;
}

// Runs the main loop until `*flag` is set by one of its callbacks, sleeping in between.
inline void run_until_set(const bool& flag) {
  while (!flag) g_main_context_iteration(nullptr, TRUE);
}

// Checks until `check` holds, running the main loop for about a frame (16 ms) between checks:
// for checks that are themselves round trips to the page, which a tight loop would flood. The
// pace sets how often the state is looked at, never the order of anything.
inline bool poll_until(const std::function<bool()>& check) {
  while (!check()) {
    bool paced = false;
    g_timeout_add(
        16,
        +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &paced);
    run_until_set(paced);
  }
  return true;
}

// The JSON of what an async function body gives back in the page ("null" when it failed).
// Never called while a navigation runs: a call sent to the page being left may not be answered.
// The reply's state is shared with the callback, so an answer that comes late (or a call that
// is abandoned) never writes into a frame that is gone.
inline std::string eval_in(WebKitWebView* view, const std::string& body) {
  struct Wait {
    bool done = false;
    std::string json = "null";
  };
  auto wait = std::make_shared<Wait>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Wait>> held(static_cast<std::shared_ptr<Wait>*>(data));
        Wait& w = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          if (!jsc_value_is_undefined(value)) {
            gchar* text = jsc_value_to_json(value, 0);
            if (text) w.json = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        w.done = true;
      },
      new std::shared_ptr<Wait>(wait));
  run_until_set(wait->done);
  return wait->json;
}

// Starts a navigation (a load or a reload) and waits until it has finished, so that no script
// call goes to the page it leaves.
inline bool navigate_and_wait(WebKitWebView* view, const std::function<void()>& start) {
  bool finished = false;
  gulong id = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
      }),
      &finished);
  start();
  run_until_set(finished);
  g_signal_handler_disconnect(view, id);
  return true;
}

// Waits until the page has drawn what it was last asked to: its fonts are loaded, every
// transition or animation that ends has ended (a spinner never does), and two frames have been
// painted after that. Before a snapshot that is kept to look at.
inline void settle(WebKitWebView* view) {
  eval_in(view,
          "await document.fonts.ready;"
          "await Promise.all(document.getAnimations()"
          "  .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)"
          "  .map((a) => a.finished.catch(() => null)));"
          "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
          "return 0");
}

// Writes the visible part of the web view as a PNG file; false when the snapshot failed.
inline bool snapshot_png(WebKitWebView* view, const std::filesystem::path& file) {
  struct Wait {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    ~Wait() {
      if (surface) cairo_surface_destroy(surface);
    }
  };
  auto wait = std::make_shared<Wait>();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Wait>> held(static_cast<std::shared_ptr<Wait>*>(data));
        GError* error = nullptr;
        (*held)->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) g_error_free(error);
        (*held)->done = true;
      },
      new std::shared_ptr<Wait>(wait));
  run_until_set(wait->done);
  if (!wait->surface) return false;
  std::filesystem::create_directories(file.parent_path());
  return cairo_surface_write_to_png(wait->surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace qn::gtk::waits

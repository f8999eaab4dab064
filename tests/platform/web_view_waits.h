// Waiting on the real window's main loop in the in-process window suites: a condition, a
// script's answer, a finished load, a snapshot.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace qn::gtk::waits {

// Runs the main loop until `done` holds or the time is up.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The JSON of what an async function body gives back in the page ("null" when it failed).
// Never called while a navigation runs: a call sent to the page being left may not be answered.
inline std::string eval_in(WebKitWebView* view, const std::string& body) {
  struct Wait {
    bool done = false;
    std::string json = "null";
  } wait;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          if (!jsc_value_is_undefined(value)) {
            gchar* text = jsc_value_to_json(value, 0);
            if (text) w->json = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        w->done = true;
      },
      &wait);
  spin_until([&] { return wait.done; });
  return wait.json;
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
  bool loaded = spin_until([&] { return finished; });
  g_signal_handler_disconnect(view, id);
  return loaded;
}

// Writes the visible part of the web view as a PNG file; false when the snapshot failed.
inline bool snapshot_png(WebKitWebView* view, const std::filesystem::path& file) {
  struct Wait {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } wait;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        w->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) g_error_free(error);
        w->done = true;
      },
      &wait);
  spin_until([&] { return wait.done; });
  if (!wait.surface) return false;
  std::filesystem::create_directories(file.parent_path());
  bool written = cairo_surface_write_to_png(wait.surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(wait.surface);
  return written;
}

}  // namespace qn::gtk::waits

// The shell's state behind GtkShell, shared by its parts: the window and web-view wiring
// (gtk_shell.cpp), the page's messages both ways (page_bridge.cpp), and the files dragged onto
// the window and the window's own drag (drag_signals.cpp). Internal to platform/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/file_drop.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"
#include "shell/close_guard.h"

namespace qn::gtk {

struct GtkShell::Impl : std::enable_shared_from_this<GtkShell::Impl> {
  ShellOptions options;
  Shell shell;
  Dispatcher* dispatcher = nullptr;
  shell_plugins::PluginHost* plugins = nullptr;

  GMainLoop* loop = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> closing{false};
  bool ended = false;
  // A reset's restart is under way: the web view's storage is being cleared before the loop ends.
  bool restarting = false;
  // False from the death of the page's process until a page is loaded again.
  bool page_alive = true;
  std::optional<gint64> page_reloaded_at;
  RunOutcome outcome;
  guint term_source = 0;

  // The press that may start a window drag: its button, place and time.
  bool have_press = false;
  guint press_button = 0;
  gint press_x = 0;
  gint press_y = 0;
  guint32 press_time = 0;

  DropTracker drop{drop_reports()};
  bool drop_pending = false;  // data asked for a drop, not for an enter

  // Dialogs open now; cancelled when the shell goes away.
  std::set<GtkWidget*> dialogs;

  explicit Impl(ShellOptions o) : options(std::move(o)) { loop = g_main_loop_new(nullptr, FALSE); }
  ~Impl() { g_main_loop_unref(loop); }

  void end(Ending ending, int code);
  void restart();

  // Runs `fn` on the main thread and waits for its answer; `gone` when the shell is closing.
  template <typename T>
  T on_main_and_wait(std::function<T()> fn, T gone) {
    if (on_main_thread()) return fn();
    if (closing) return gone;
    auto done = std::make_shared<std::promise<T>>();
    auto answer = done->get_future();
    std::weak_ptr<Impl> weak = weak_from_this();
    run_on_main([weak, fn = std::move(fn), done, gone]() {
      auto self = weak.lock();
      done->set_value(self && !self->closing ? fn() : gone);
    });
    return answer.get();
  }

  // A window call from a worker thread, carried to the main loop.
  Status on_window(std::function<Status(GtkWindow*)> act);

  // ---- the page's messages (page_bridge.cpp) ----

  void emit(const std::string& event, const nlohmann::json& payload);
  // Runs `answer` (main thread) with a script context the web view has just handed over, which
  // is still the one it turns replies into.
  void answer_in_current_context(std::function<void(JSCContext*)> answer);
  // Answers waiting for that context, and whether it has been asked for.
  std::vector<std::function<void(JSCContext*)>> answers;
  bool context_asked = false;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data);

  // ---- window and navigation ----

  close_guard::Page page_state() const;
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);

  // ---- drags: files onto the window, the window itself (drag_signals.cpp) ----

  // What the drop tracker reports, as the shell's drag events.
  DropReports drop_reports();
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer data);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer data);
  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data);

  // ---- dialogs ----

  Result<std::optional<std::vector<std::string>>> run_file_dialog(
      bool save, const std::string& title, const std::string& suggested_name,
      const std::vector<FileFilter>& filters, bool multiple);
  void cancel_dialogs() const;
};

}  // namespace qn::gtk

// The two drags the web view sees: files dragged onto the window from outside, whose every step
// goes to the drop tracker (file_drop.h) and reaches the page as the shell's drag events, and
// the window moved by a drag that starts with a press in the page (start_dragging).
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/gtk/detail/gtk_shell_impl.h"
#include "platform/gtk/file_drop.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"
#include "shell/drag_events.h"

namespace qn::gtk {

namespace {

GdkAtom uri_list_target() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files from outside the program; a drag that starts in the page stays the page's own.
gboolean carries_files(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_target()) return TRUE;
  }
  return FALSE;
}

}  // namespace

// ---- files dragged onto the window ----

DropTracker& GtkShell::drop_tracker() { return impl_->drop; }

DropReports GtkShell::Impl::drop_reports() {
  return DropReports{[this](const std::vector<std::string>& paths, double x, double y) {
                       drag_events::enter(shell, paths, {x, y});
                     },
                     [this](double x, double y) {
                       drag_events::over(shell, {x, y});
                     },
                     [this](const std::vector<std::string>& paths, double x, double y) {
                       drag_events::drop(shell, paths, {x, y});
                     },
                     [this]() { drag_events::leave(shell); }};
}

gboolean GtkShell::Impl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                        guint time, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!carries_files(context)) return FALSE;
  bool was_inside = self->drop.inside();
  self->drop.motion(x, y);
  if (!was_inside) gtk_drag_get_data(widget, context, uri_list_target(), time);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkShell::Impl::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->drop.leave_pending();
  std::weak_ptr<Impl> weak = self->weak_from_this();
  post_to_main([weak]() {
    if (auto s = weak.lock()) s->drop.leave_confirmed();
  });
}

gboolean GtkShell::Impl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      guint time, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!carries_files(context)) return FALSE;
  self->drop.motion(x, y);
  self->drop_pending = true;
  gtk_drag_get_data(widget, context, uri_list_target(), time);
  return TRUE;
}

void GtkShell::Impl::on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y,
                                  GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Data the web view asked for itself (a drag of its own) is not ours to take.
  if (!self->drop_pending && !self->drop.inside()) return;
  const guchar* raw = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  std::string list = raw && length > 0 ? std::string(reinterpret_cast<const char*>(raw),
                                                     static_cast<size_t>(length))
                                       : std::string();
  std::vector<std::string> paths = paths_from_uri_list(list);
  if (self->drop_pending) {
    self->drop_pending = false;
    self->drop.drop(x, y, paths);
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    self->drop.entered_with(paths);
  }
  g_signal_stop_emission_by_name(self->view, "drag-data-received");
}

// ---- a window drag ----

gboolean GtkShell::Impl::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->have_press = true;
    self->press_button = event->button;
    self->press_x = static_cast<gint>(event->x_root);
    self->press_y = static_cast<gint>(event->y_root);
    self->press_time = event->time;
  }
  return FALSE;
}

gboolean GtkShell::Impl::on_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Impl*>(data)->have_press = false;
  return FALSE;
}

Status GtkShell::start_dragging() {
  Impl* d = impl_.get();
  return d->on_window([d](GtkWindow* w) -> Status {
    if (!d->have_press) return AppError::background_task("no pointer press to drag with");
    gtk_window_begin_move_drag(w, static_cast<gint>(d->press_button), d->press_x, d->press_y,
                               d->press_time);
    return {};
  });
}

}  // namespace qn::gtk

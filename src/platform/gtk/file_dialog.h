// The open and save dialogs: GtkFileChooserDialog, modal over the window, in this process so
// that a window suite can find and answer them under Xvfb.
#pragma once

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/shell_api.h"

namespace qn::gtk::file_dialog {

// The paths picked, or none when the dialog was cancelled.
using Answer = Result<std::optional<std::vector<std::string>>>;

struct Spec {
  bool save = false;
  std::string title;
  // Save only: a name proposed, or a full path whose folder is opened and name proposed.
  std::string suggested_name;
  // Extensions match whatever their letters' case.
  std::vector<FileFilter> filters;
  bool multiple = false;  // open only
};

// Shows the dialog (on the main thread) and answers `done` when the user does; the dialog is in
// `open` until then.
void show(GtkWindow* parent, const Spec& spec, std::set<GtkWidget*>& open,
          std::shared_ptr<std::promise<Answer>> done);

// Answers every dialog still open as cancelled.
void cancel_all(const std::set<GtkWidget*>& open);

}  // namespace qn::gtk::file_dialog

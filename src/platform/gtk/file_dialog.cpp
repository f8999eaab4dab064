#include "platform/gtk/file_dialog.h"

#include <utility>

namespace qn::gtk::file_dialog {

void show(GtkWindow* parent, const Spec& spec, std::set<GtkWidget*>& open,
          std::shared_ptr<std::promise<Answer>> done) {
  const bool save = spec.save;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      spec.title.c_str(), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (g_path_is_absolute(spec.suggested_name.c_str())) {
      // A full path: its folder opened, its name proposed.
      gchar* folder = g_path_get_dirname(spec.suggested_name.c_str());
      gchar* name = g_path_get_basename(spec.suggested_name.c_str());
      gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    } else if (!spec.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(chooser, spec.suggested_name.c_str());
    }
  } else {
    gtk_file_chooser_set_select_multiple(chooser, spec.multiple ? TRUE : FALSE);
  }
  for (const FileFilter& f : spec.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // Case-insensitive: "png" admits a.PNG too.
      std::string pattern = "*.";
      for (char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  open.insert(dialog);
  auto* pending = new std::shared_ptr<std::promise<Answer>>(std::move(done));
  g_object_set_data_full(G_OBJECT(dialog), "qn-answer", pending, [](gpointer p) {
    delete static_cast<std::shared_ptr<std::promise<Answer>>*>(p);
  });
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* still_open = static_cast<std::set<GtkWidget*>*>(data);
                     auto* promise = static_cast<std::shared_ptr<std::promise<Answer>>*>(
                         g_object_get_data(G_OBJECT(d), "qn-answer"));
                     std::optional<std::vector<std::string>> picked;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       picked.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f; f = f->next) {
                         picked->emplace_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     if (promise && *promise) {
                       (*promise)->set_value(std::move(picked));
                       promise->reset();
                     }
                     still_open->erase(GTK_WIDGET(d));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   &open);
  gtk_widget_show(dialog);
}

void cancel_all(const std::set<GtkWidget*>& open) {
  std::set<GtkWidget*> still_open = open;
  for (GtkWidget* d : still_open) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
}

}  // namespace qn::gtk::file_dialog

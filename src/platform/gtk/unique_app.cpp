#include "platform/gtk/unique_app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string_view>

#include "base/encoding.h"
#include "host/shell_api.h"

namespace qn::gtk {

namespace {

constexpr std::string_view LINK_SCHEME = "quillnook:";

}  // namespace

struct UniqueApp::State {
  GtkApplication* app = nullptr;
  std::function<void(const std::vector<std::string>&)> present;
};

UniqueApp::UniqueApp() : state_(std::make_unique<State>()) {
  // Links arrive as "open" with their addresses; a launch without one as "activate".
  state_->app = gtk_application_new(APP_IDENTIFIER, G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(state_->app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* state = static_cast<State*>(data);
                     if (state->present) state->present({});
                   }),
                   state_.get());
  g_signal_connect(
      state_->app, "open",
      G_CALLBACK(+[](GApplication*, GFile** files, gint n, const gchar*, gpointer data) {
        auto* state = static_cast<State*>(data);
        std::vector<std::string> links;
        for (gint i = 0; i < n; ++i) {
          gchar* uri = g_file_get_uri(files[i]);
          if (uri) links.emplace_back(uri);
          g_free(uri);
        }
        if (state->present) state->present(links);
      }),
      state_.get());
}

UniqueApp::~UniqueApp() {
  g_signal_handlers_disconnect_by_data(state_->app, state_.get());
  g_object_unref(state_->app);
}

bool UniqueApp::register_instance() {
  GError* error = nullptr;
  if (g_application_register(G_APPLICATION(state_->app), nullptr, &error) == FALSE) {
    // A bus that refuses the name: this launch goes on alone, and the data folder's lock decides
    // whether it may use the library.
    std::fprintf(stderr, "[startup] could not register the application on the session bus: %s\n",
                 error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return true;
  }
  return g_application_get_is_remote(G_APPLICATION(state_->app)) == FALSE;
}

int UniqueApp::hand_over(const std::vector<std::string>& links) {
  GApplication* app = G_APPLICATION(state_->app);
  if (links.empty()) {
    g_application_activate(app);
  } else {
    std::vector<GFile*> files;
    files.reserve(links.size());
    for (const std::string& link : links) files.push_back(g_file_new_for_uri(link.c_str()));
    g_application_open(app, files.data(), static_cast<gint>(files.size()), "");
    for (GFile* file : files) g_object_unref(file);
  }
  // The request is sent without waiting for an answer: it must have left before the process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  return 0;
}

void UniqueApp::on_handed_over(std::function<void(const std::vector<std::string>&)> present) {
  state_->present = std::move(present);
}

std::vector<std::string> UniqueApp::links_in(int argc, char** argv) {
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() >= LINK_SCHEME.size() &&
        encoding::iequals_ascii(arg.substr(0, LINK_SCHEME.size()), LINK_SCHEME)) {
      links.emplace_back(arg);
    }
  }
  return links;
}

}  // namespace qn::gtk

#include "platform/gtk/file_drop.h"

#include <glib.h>

namespace qn::gtk {

std::vector<std::string> paths_from_uri_list(const std::string& uri_list) {
  std::vector<std::string> paths;
  gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

void DropTracker::motion(double x, double y) {
  x_ = x;
  y_ = y;
  leave_held_ = false;
  if (!inside_) {
    inside_ = true;
    entered_ = false;
    return;
  }
  if (entered_) reports_.over(x, y);
}

void DropTracker::entered_with(const std::vector<std::string>& paths) {
  if (!inside_ || entered_) return;
  entered_ = true;
  reports_.enter(paths, x_, y_);
}

void DropTracker::leave_pending() {
  if (inside_) leave_held_ = true;
}

void DropTracker::leave_confirmed() {
  if (!leave_held_) return;
  leave_held_ = false;
  inside_ = false;
  bool told = entered_;
  entered_ = false;
  if (told) reports_.leave();
}

void DropTracker::drop(double x, double y, const std::vector<std::string>& paths) {
  leave_held_ = false;
  inside_ = false;
  entered_ = false;
  reports_.drop(paths, x, y);
}

}  // namespace qn::gtk

// Files dragged onto the window: GTK's drag signals feed this tracker, which decides which of
// the shell's drag events (drag_events.h) each step is.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qn::gtk {

// The local paths of a text/uri-list; entries that are not file: URIs are left out.
std::vector<std::string> paths_from_uri_list(const std::string& uri_list);

struct DropReports {
  std::function<void(const std::vector<std::string>& paths, double x, double y)> enter;
  std::function<void(double x, double y)> over;
  std::function<void(const std::vector<std::string>& paths, double x, double y)> drop;
  std::function<void()> leave;
};

class DropTracker {
 public:
  explicit DropTracker(DropReports reports) : reports_(std::move(reports)) {}

  // The pointer moved over the window with a drag. The first motion of a drag reports
  // nothing: the enter goes out once the dragged paths are known.
  void motion(double x, double y);
  void entered_with(const std::vector<std::string>& paths);
  // GTK reports a leave right before every drop: a leave is only held here, confirmed on the
  // main loop's next turn, and a drop or motion that arrives first cancels it.
  void leave_pending();
  void leave_confirmed();
  void drop(double x, double y, const std::vector<std::string>& paths);

  bool inside() const { return inside_; }

 private:
  DropReports reports_;
  bool inside_ = false;
  bool entered_ = false;
  bool leave_held_ = false;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace qn::gtk

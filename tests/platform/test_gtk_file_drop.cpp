// Which shell drag event each step of a file drag becomes, GTK's leave-before-drop included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gtk/file_drop.h"

namespace qn::gtk {
namespace {

struct Recorder {
  std::vector<std::string> seen;
  DropReports reports() {
    return {[this](const std::vector<std::string>& paths, double x, double y) {
              seen.push_back("enter " + join(paths) + at(x, y));
            },
            [this](double x, double y) { seen.push_back("over" + at(x, y)); },
            [this](const std::vector<std::string>& paths, double x, double y) {
              seen.push_back("drop " + join(paths) + at(x, y));
            },
            [this]() { seen.emplace_back("leave"); }};
  }
  static std::string join(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : ",") + p;
    return out;
  }
  static std::string at(double x, double y) {
    return " @" + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y));
  }
};

TEST(FileDrop, DragOverAndDropReportsEnterOverDropWithoutTheLeaveGtkSendsFirst) {
  Recorder r;
  DropTracker t(r.reports());
  t.motion(10, 20);  // first motion: paths not known yet
  t.entered_with({"/tmp/a.png", "/tmp/b c.jpg"});
  t.motion(11, 21);
  t.leave_pending();  // GTK: leave, then drop
  t.drop(12, 22, {"/tmp/a.png", "/tmp/b c.jpg"});
  t.leave_confirmed();  // the held leave comes to nothing
  EXPECT_EQ(r.seen, (std::vector<std::string>{"enter /tmp/a.png,/tmp/b c.jpg @10,20", "over @11,21",
                                              "drop /tmp/a.png,/tmp/b c.jpg @12,22"}));
  EXPECT_FALSE(t.inside());
}

TEST(FileDrop, DragThatLeavesReportsLeaveOnceAndCanComeBack) {
  Recorder r;
  DropTracker t(r.reports());
  t.motion(1, 1);
  t.entered_with({"/x.png"});
  t.leave_pending();
  t.leave_confirmed();
  t.leave_confirmed();  // a second confirmation has nothing to end
  t.motion(5, 5);
  t.entered_with({"/x.png"});
  t.entered_with({"/x.png"});  // the data of one drag arrives once per enter only
  EXPECT_EQ(r.seen, (std::vector<std::string>{"enter /x.png @1,1", "leave", "enter /x.png @5,5"}));
}

TEST(FileDrop, LeaveBeforeThePathsWereKnownTellsThePageNothing) {
  Recorder r;
  DropTracker t(r.reports());
  t.motion(1, 1);
  t.leave_pending();
  t.leave_confirmed();
  t.entered_with({"/late.png"});  // data that arrives after the drag left
  EXPECT_TRUE(r.seen.empty());
}

TEST(FileDrop, UriListGivesLocalPathsOnly) {
  EXPECT_EQ(
      paths_from_uri_list("file:///tmp/a%20b.png\r\n# comment\r\nhttps://example.com/x.png\r\n"
                          "file:///tmp/c.JPG\r\n"),
      (std::vector<std::string>{"/tmp/a b.png", "/tmp/c.JPG"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace qn::gtk

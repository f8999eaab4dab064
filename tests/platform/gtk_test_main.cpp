// The one main of the in-process window suites: GoogleTest's flags first, then GTK on the
// display that with_xvfb.sh gives the suite.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/gtk/gtk_shell.h"

namespace {

// GLib settles the user's folders once, in the home of the first test that set one; GTK keeps
// writing there (recent files, its settings cache) after that test removed its folder. Taken
// away again once every test has run, so a suite leaves nothing in the temporary folder.
void remove_settled_test_home() {
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  for (const char* dir :
       {g_get_home_dir(), g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_config_dir()}) {
    for (std::filesystem::path p(dir); p.has_parent_path() && p != p.parent_path();
         p = p.parent_path()) {
      if (p.parent_path() == tmp && p.filename().string().rfind("qn-test-", 0) == 0) {
        std::filesystem::remove_all(p, ec);
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qn::gtk::init_toolkit(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under tests/platform/with_xvfb.sh\n");
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  remove_settled_test_home();
  return status;
}

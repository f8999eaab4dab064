// The one main of the in-process window suites: GoogleTest's flags first, then GTK on the
// display that xvfb-run gives the suite.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/gtk/gtk_shell.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qn::gtk::init_toolkit(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}

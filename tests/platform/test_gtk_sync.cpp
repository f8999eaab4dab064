// Sync in the real window under Xvfb, the secrets in a throw-away Secret Service
// (with_keyring.sh): the app's test-endpoints page with the drive stand-in injected, the sign-in
// through the HOME's web browser, two pictures up in the standard mode and back on a second HOME,
// and closing the window while a run goes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "drive_sync.h"
#include "platform/secret/secret_service_backend.h"
#include "support/image_fixtures.h"
#include "support/test_support.h"

namespace qn::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SyncWindow : public DriveSyncWindow {
 protected:
  void SetUp() override {
    keychain_ = make_secret_service_backend();
    start_drive();
    artifacts_ = fs::path(QN_SOURCE_DIR) / "test-artifacts" / "sync-window";
    fs::create_directories(artifacts_);
    AppWindow::SetUp();
    if (HasFatalFailure()) return;
    open_instance();
  }
  void TearDown() override {
    AppWindow::TearDown();
    forget_keyring();
    drive_.reset();
  }

  void open_instance() {
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"has_completed_onboarding", "true"}, {"app_language", "en"}})
      ok("set_app_setting", {{"key", key}, {"value", value}});
    open_page_with_drive();
  }

  // Two pictures in the library, as an import of the page makes them.
  void import_two_pictures() {
    int n = 0;
    for (test::ImageFormat format : {test::ImageFormat::Png, test::ImageFormat::Jpeg}) {
      fs::path file =
          tmp_ / "pictures" /
          ("picture-" + std::to_string(++n) + (format == test::ImageFormat::Png ? ".png" : ".jpg"));
      test::write_flat_image(file, format, 640, 480, n * 40);
      ok("import_source_image", {{"sourcePath", file.string()},
                                 {"initialPersonaId", nullptr},
                                 {"importId", "import-" + std::to_string(n)}});
    }
    ASSERT_EQ(imported().size(), 2u);
  }

  std::vector<json> imported() {
    std::vector<json> out;
    for (const json& image : ok("list_all_source_images"))
      if (!image.value("isDemo", false)) out.push_back(image);
    return out;
  }

  // Connected, the standard mode set up, the first sync's report on the screen.
  void connect_and_set_up() {
    ASSERT_NO_FATAL_FAILURE(import_two_pictures());
    ASSERT_NO_FATAL_FAILURE(open_sync_page());
    ASSERT_NO_FATAL_FAILURE(connect_drive());
    ASSERT_NO_FATAL_FAILURE(set_up_backup());
    ASSERT_TRUE(says("Before you sync")) << js("return document.body.innerText");
  }
};

TEST_F(SyncWindow, TwoPicturesGoUpAndASecondHomeRestoresThemByteForByte) {
  ASSERT_NO_FATAL_FAILURE(import_two_pictures());
  ASSERT_NO_FATAL_FAILURE(open_sync_page());
  shot("connect");
  ASSERT_NO_FATAL_FAILURE(connect_drive());
  ASSERT_NO_FATAL_FAILURE(set_up_backup("", "set-up-standard"));
  std::string done = run_first_sync("first-sync");
  EXPECT_EQ(done.rfind("Sync finished: ", 0), 0u) << done;
  EXPECT_NE(done.find(" uploaded, 0 downloaded"), std::string::npos) << done;
  EXPECT_TRUE(says("Connected as user@example.com"));
  LibraryContents first = library_contents();
  ASSERT_EQ(first.image_bytes.size(), 2u);

  ASSERT_NO_FATAL_FAILURE(start_second_instance("second-home"));
  ASSERT_NO_FATAL_FAILURE(open_instance());
  EXPECT_TRUE(imported().empty());
  ASSERT_NO_FATAL_FAILURE(open_sync_page());
  ASSERT_NO_FATAL_FAILURE(connect_drive());
  // The standard mode unlocks by itself: straight to the restore.
  std::string restored = run_restore("2 existing items are ready to restore", "restore");
  EXPECT_EQ(restored.rfind("Download finished: ", 0), 0u) << restored;
  EXPECT_NE(restored.find(" items, 2 image files"), std::string::npos) << restored;

  LibraryContents second = library_contents();
  EXPECT_EQ(second.image_bytes, first.image_bytes) << "the restored files differ";
  for (const auto& [list, rows] : first.dirty) EXPECT_EQ(second.dirty[list], rows) << list;
}

TEST_F(SyncWindow, AClosedWindowDuringARunAsksThenKeepsGoingAndQuitEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(connect_and_set_up());
  slow_drive(1500);
  ASSERT_TRUE(click("[role=dialog] button", "Start sync"));
  ASSERT_TRUE(eventually([] { return SYNC_IN_PROGRESS.load(); })) << "no run started";

  close_during_run_keep_going_then_quit();
}

TEST_F(SyncWindow, APageProcessThatDiesDuringARunLeavesAWindowThatCloses) {
  ASSERT_NO_FATAL_FAILURE(connect_and_set_up());
  // Its own choice, so the page that comes back does not take the unfinished run up again.
  js("J.key(J.dialog(), 'Escape'); return 0");
  ASSERT_TRUE(eventually([&] { return js_true("return J.dialog() === null"); }));
  ASSERT_TRUE(click("[role=switch]", "Automatic sync"));
  ASSERT_TRUE(eventually([&] {
    return ok("get_app_setting", {{"key", "sync_auto_enabled"}}) == "false";
  })) << ok("get_app_setting", {{"key", "sync_auto_enabled"}}).dump();
  slow_drive(1500);
  ASSERT_TRUE(start_sync_from_card()) << js("return document.body.innerText");

  webkit_web_view_terminate_web_process(shell_->web_view());
  ASSERT_TRUE(eventually([] { return !SYNC_IN_PROGRESS.load(); })) << "the flag stayed up";
  ASSERT_TRUE(waits::spin_until([&] { return page_ready(); })) << "the page never came back";
  EXPECT_FALSE(SYNC_IN_PROGRESS.load());

  ASSERT_NO_FATAL_FAILURE(close_as_the_window_manager());
  ASSERT_TRUE(eventually([&] { return shell_->ended(); })) << "the window stayed open";
  EXPECT_EQ(shell_->outcome().code, 0);
}

}  // namespace
}  // namespace qn::gtk

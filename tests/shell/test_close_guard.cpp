// The close guard and the reset request, as both shells call them (quit_app: test_dispatcher).
// A close is held back while a sync runs or while the page still has imports queued.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "app/local_reset.h"
#include "commands/app_commands.h"
#include "library/import_queue_state.h"
#include "shell/close_guard.h"
#include "support/test_support.h"
#include "sync/sync_state.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using close_guard::Decision;

struct Recorder : EventSink, ShellControl {
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lk(mu);
    events.push_back(event + " " + payload.dump());
  }
  void request_exit(int) override {}
  void request_restart() override { ++restarts; }
  std::mutex mu;
  std::vector<std::string> events;
  int restarts = 0;
};

class CloseGuard : public ::testing::Test {
 protected:
  void TearDown() override {
    SYNC_IN_PROGRESS.store(false);
    IMPORTS_QUEUED.store(false);
  }
  test::TempDir tmp;
  Recorder rec;
  Shell shell{
      (tmp / APP_IDENTIFIER).string(), (tmp / "cache").string(), &rec, nullptr, nullptr, &rec};
};

struct GuardCase {
  const char* what;
  bool syncing;
  bool window_close;             // else an exit request
  std::optional<int> exit_code;  // of the exit request
  Decision expected;
  close_guard::Page page = close_guard::Page::Alive;
  bool importing = false;  // the page has files queued for import
  const char* event = "sync-close-requested null";
};

TEST_F(CloseGuard, HoldsBackOnlyACloseOrACodelessExitDuringASyncOrAQueuedImport) {
  const Decision proceed = Decision::Proceed;
  const Decision hold = Decision::HoldBack;
  const close_guard::Page alive = close_guard::Page::Alive;
  const close_guard::Page gone = close_guard::Page::Gone;
  const char* import_event = "import-close-requested null";
  const GuardCase cases[] = {
      {"close, no sync", false, true, {}, Decision::Proceed},
      {"close during a sync", true, true, {}, Decision::HoldBack},
      {"exit without a code, no sync", false, false, {}, Decision::Proceed},
      {"exit without a code during a sync", true, false, {}, Decision::HoldBack},
      {"quit's exit with code 0 during a sync", true, false, 0, Decision::Proceed},
      {"restart's exit code during a sync", true, false, 1, Decision::Proceed},
      {"close during a sync whose page is gone",
       true,
       true,
       {},
       Decision::Proceed,
       close_guard::Page::Gone},
      {"exit without a code during a sync whose page is gone",
       true,
       false,
       {},
       Decision::Proceed,
       close_guard::Page::Gone},
      {"close with imports queued", false, true, {}, hold, alive, true, import_event},
      {"exit without a code with imports queued",
       false,
       false,
       {},
       hold,
       alive,
       true,
       import_event},
      {"quit's exit with imports queued", false, false, 0, proceed, alive, true},
      {"close with imports queued whose page is gone", false, true, {}, proceed, gone, true},
      // One question at a time: the sync's, which is the one that loses work on the drive.
      {"close during a sync with imports queued", true, true, {}, hold, alive, true},
  };
  for (const auto& c : cases) {
    rec.events.clear();
    SYNC_IN_PROGRESS.store(c.syncing);
    IMPORTS_QUEUED.store(c.importing);
    Decision d = c.window_close ? close_guard::on_window_close_requested(shell, c.page)
                                : close_guard::on_exit_requested(shell, c.exit_code, c.page);
    EXPECT_EQ(d, c.expected) << c.what;
    std::vector<std::string> expected_events;
    if (c.expected == Decision::HoldBack) expected_events = {c.event};
    EXPECT_EQ(rec.events, expected_events) << c.what;
  }
}

TEST_F(CloseGuard, EveryHeldCloseTellsThePageAgainAndAMissingSinkStillHolds) {
  SYNC_IN_PROGRESS.store(true);
  close_guard::on_window_close_requested(shell);
  close_guard::on_window_close_requested(shell);
  EXPECT_EQ(rec.events.size(), 2u);
  Shell deaf = shell;
  deaf.events = nullptr;
  EXPECT_EQ(close_guard::on_window_close_requested(deaf), Decision::HoldBack);
}

TEST_F(CloseGuard, APageThatDiesTakesItsSyncAndItsImportQueueWithIt) {
  SYNC_IN_PROGRESS.store(true);
  IMPORTS_QUEUED.store(true);
  close_guard::on_page_gone();
  EXPECT_FALSE(SYNC_IN_PROGRESS.load());
  EXPECT_FALSE(IMPORTS_QUEUED.load());
  EXPECT_EQ(close_guard::on_window_close_requested(shell), Decision::Proceed);
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(CloseGuard, ResetWritesTheMarkerAndRestartsEvenDuringASync) {
  SYNC_IN_PROGRESS.store(true);
  fs::create_directories(shell.app_data_dir);
  test::write_file(tmp / ".quillnook-reset-requested", "stale");
  CommandContext ctx{shell, nullptr};
  ASSERT_TRUE(commands::reset_local_data(ctx).ok());
  ASSERT_TRUE(commands::reset_local_data(ctx).ok());
  EXPECT_EQ(test::read_file(tmp / ".quillnook-reset-requested"), "");
  EXPECT_EQ(rec.restarts, 2);
  // Nothing is deleted by the request itself.
  EXPECT_TRUE(fs::is_directory(shell.app_data_dir));
}

TEST_F(CloseGuard, AResetWhoseMarkerCannotBeWrittenDoesNotRestart) {
  Shell unwritable = shell;
  unwritable.app_data_dir = (tmp / "missing" / APP_IDENTIFIER).string();
  CommandContext ctx{unwritable, nullptr};
  auto r = commands::reset_local_data(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "io error: No such file or directory (os error 2)");
  EXPECT_EQ(rec.restarts, 0);
}

}  // namespace
}  // namespace qn

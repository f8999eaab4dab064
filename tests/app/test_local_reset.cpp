// The local-data reset: the marker, the order of deletions, retries, and the folders it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "app/data_folder_lock.h"
#include "app/local_reset.h"
#include "host/shell_api.h"
#include "support/test_support.h"

namespace qn::danger_zone {
namespace {

namespace fs = std::filesystem;

// Records what the reset removes, failing the first `failures` tries of `flaky`.
struct RecordingRemover {
  std::vector<std::string> removed;
  std::string flaky;
  int failures = 0;

  ResetOptions options(int attempts = 40) {
    ResetOptions o;
    o.attempts = attempts;
    o.pause = std::chrono::milliseconds(1);
    o.remove = [this](const fs::path& p, std::error_code& ec) {
      if (p.filename() == flaky && failures > 0) {
        --failures;
        ec = std::make_error_code(std::errc::device_or_resource_busy);
        return;
      }
      removed.push_back(p.filename().string());
      fs::remove_all(p, ec);
    };
    return o;
  }
};

std::string reset_with(const fs::path& data, const ResetOptions& o) {
  testing::internal::CaptureStderr();
  apply_pending_reset(data, o);
  return testing::internal::GetCapturedStderr();
}

TEST(ResetMarker, LivesBesideTheDataFolderAndIsAlwaysEmpty) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  EXPECT_EQ(reset_marker_path(data), tmp / ".quillnook-reset-requested");
  EXPECT_EQ(reset_marker_path(data.string() + "/"), tmp / ".quillnook-reset-requested");
  EXPECT_EQ(reset_marker_path("/"), fs::path("/.quillnook-reset-requested"));

  test::write_file(reset_marker_path(data), "left from an earlier request");
  ASSERT_TRUE(request_reset(data).ok());
  ASSERT_TRUE(request_reset(data).ok());
  EXPECT_EQ(test::read_file(reset_marker_path(data)), "");
}

TEST(ResetMarker, AMarkerThatCannotBeWrittenIsAnIoError) {
  test::TempDir tmp;
  auto st = request_reset(tmp / "missing" / APP_IDENTIFIER);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "io error: No such file or directory (os error 2)");
}

// The folder's lock file stays: the process that wipes holds it, through the start-up after.
TEST(PendingReset, DeletesTheSideFilesBeforeTheDatabaseThenAllElseButTheLock) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  for (const char* f : {"quillnook.db", "quillnook.db-wal", "quillnook.db-shm"}) {
    test::write_file(data / f, "x");
  }
  test::write_file(data / "thumbnails" / "t" / "t.jpg", "x");
  test::write_file(data / DATA_FOLDER_LOCK_NAME, "");
  ASSERT_TRUE(request_reset(data).ok());
  RecordingRemover rec;
  EXPECT_EQ(reset_with(data, rec.options()), "[startup] local data reset completed\n");
  EXPECT_EQ(rec.removed,
            (std::vector<std::string>{"quillnook.db-wal", "quillnook.db-shm",
                                      "quillnook.db-journal", "quillnook.db", "thumbnails"}));
  EXPECT_EQ(test::files_under(data), std::vector<std::string>{DATA_FOLDER_LOCK_NAME});
  EXPECT_FALSE(fs::exists(reset_marker_path(data)));
}

TEST(PendingReset, AMissingDataFolderIsCreatedAndTheMarkerRemoved) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  ASSERT_TRUE(request_reset(data).ok());
  EXPECT_EQ(reset_with(data, {}), "[startup] local data reset completed\n");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(fs::exists(reset_marker_path(data)));
}

TEST(PendingReset, RetriesABusyFileAndGivesUpAfterTheLastAttemptKeepingTheMarker) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  test::write_file(data / "quillnook.db", "x");
  ASSERT_TRUE(request_reset(data).ok());

  RecordingRemover recovers{{}, "quillnook.db", 3};
  EXPECT_EQ(reset_with(data, recovers.options(5)), "[startup] local data reset completed\n");

  test::write_file(data / "quillnook.db", "x");
  ASSERT_TRUE(request_reset(data).ok());
  RecordingRemover stuck{{}, "quillnook.db", 5};
  EXPECT_EQ(reset_with(data, stuck.options(5)),
            "[startup] local data reset could not be completed, will retry next launch: Device or "
            "resource busy (os error 16)\n");
  EXPECT_EQ(stuck.failures, 0);
  EXPECT_TRUE(fs::exists(reset_marker_path(data)));
  EXPECT_TRUE(fs::exists(data / "quillnook.db"));
}

// Another process still writing in the folder (the web view's storage committing a journal,
// then deleting it) makes a recursive delete report "no such file" for the entry that vanished
// under it, while the rest of the folder is still there.
TEST(PendingReset, AnEntryVanishingDuringTheWipeIsNotTakenForTheFolderBeingGone) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  const fs::path journal = data / "webview" / "storage" / "localstorage.sqlite3-journal";
  const fs::path stored = data / "webview" / "storage" / "localstorage.sqlite3";
  test::write_file(journal, "x");
  test::write_file(stored, "old");
  ASSERT_TRUE(request_reset(data).ok());
  int vanished = 0;
  ResetOptions o;
  o.pause = std::chrono::milliseconds(1);
  o.remove = [&](const fs::path& p, std::error_code& ec) {
    if (p == data / "webview" && vanished++ == 0) {
      fs::remove(journal);
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return;
    }
    fs::remove_all(p, ec);
  };
  EXPECT_EQ(reset_with(data, o), "[startup] local data reset completed\n");
  EXPECT_EQ(vanished, 2);
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::is_empty(data));
  EXPECT_FALSE(fs::exists(reset_marker_path(data)));
}

TEST(PendingReset, WipesOnlyTheAppsOwnRealFolder) {
  test::TempDir tmp;
  // A folder of another name, and a link named like the app's folder.
  fs::path other = tmp / "Documents";
  test::write_file(other / "quillnook.db", "x");
  ASSERT_TRUE(request_reset(other).ok());
  std::string log = reset_with(other, {});
  EXPECT_NE(log.find("could not be completed"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(other / "quillnook.db"));

  fs::path link = tmp / APP_IDENTIFIER;
  fs::create_directory_symlink(other, link);
  log = reset_with(link, {});
  EXPECT_NE(log.find("could not be completed"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(other / "quillnook.db"));
  EXPECT_TRUE(fs::exists(reset_marker_path(link)));
}

TEST(PendingReset, NeverFollowsALinkInsideTheFolder) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  fs::path outside = tmp / "outside";
  test::write_file(outside / "precious.txt", "keep me");
  fs::create_directories(data);
  fs::create_directory_symlink(outside, data / "images");
  ASSERT_TRUE(request_reset(data).ok());
  EXPECT_EQ(reset_with(data, {}), "[startup] local data reset completed\n");
  EXPECT_EQ(test::read_file(outside / "precious.txt"), "keep me");
}

}  // namespace
}  // namespace qn::danger_zone

// Start-up: the steps in order, the pending local-data reset, and the failure line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/data_folder_lock.h"
#include "app/local_reset.h"
#include "app/startup.h"
#include "app/state.h"
#include "app/token_usage_pruning.h"
#include "base/test_hooks.h"
#include "commands/command_context.h"
#include "host/shell_api.h"
#include "library/decode_gate.h"
#include "library/library_jobs.h"
#include "library/storage.h"
#include "library/thumbnail_jobs.h"
#include "repositories/app_settings_repository.h"
#include "secure_storage/memory_backend.h"
#include "secure_storage/vault.h"
#include "support/image_fixtures.h"
#include "support/library_rows.h"
#include "support/recording_sink.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

int64_t schema_version(const AppState& state) {
  auto conn = state.db_pool.get();
  EXPECT_TRUE(conn.ok());
  return (*conn)->query_i64("PRAGMA user_version").value();
}

// A start-up whose token-usage pruning has ended when it returns. That thread outlives the
// start; left running, it would write into a file a reset or the test's end deletes, and say so on
// standard error in the middle of what this or a later test reads there. An earlier test's start
// may still be pruning its own library: only this one's counts.
StartupResult start_pruned(const StartupConfig& config) {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> pruned;
  auto hook = test_hooks::on<std::string>(PRUNED_POINT, [&](const std::string& db) {
    {
      std::lock_guard lk(mu);
      pruned.insert(db);
    }
    cv.notify_all();
  });
  StartupResult r = setup_application(config);
  if (r.ok()) {
    const std::string db = (fs::path(r.app_data_dir) / "quillnook.db").string();
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return pruned.contains(db); });
  }
  return r;
}
StartupResult start_pruned(const fs::path& data) {
  return start_pruned(test::startup_config(data));
}

TEST(Startup, CreatesTheDataFolderAndAMigratedDatabase) {
  test::TempDir tmp;
  fs::path data = tmp / "nested" / APP_IDENTIFIER;
  StartupResult r = start_pruned(data);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.app_data_dir, data.string());
  EXPECT_TRUE(fs::is_regular_file(data / "quillnook.db"));
  EXPECT_EQ(schema_version(*r.state), 25);
  ASSERT_NE(r.state->vault, nullptr);
  // The vault touches the keychain only when first used.
  EXPECT_EQ(r.state->vault->unlock(false), SecureStorageStatus::Unlocked);
}

TEST(Startup, ResolvesTheDataFolderFromTheEnvironmentWhenNoneIsGiven) {
  test::TempDir tmp;
  const char* given = getenv("XDG_DATA_HOME");
  std::string old = given ? given : "";
  setenv("XDG_DATA_HOME", tmp.str().c_str(), 1);
  StartupConfig c = test::startup_config({});
  c.app_data_dir.reset();
  StartupResult r = start_pruned(c);
  if (old.empty())
    unsetenv("XDG_DATA_HOME");
  else
    setenv("XDG_DATA_HOME", old.c_str(), 1);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.app_data_dir, (tmp / APP_IDENTIFIER).string());
}

TEST(Startup, AFileThatIsNoDatabaseStopsStartUpWithTheFailureLine) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  fs::create_directories(data);
  test::write_file(data / "quillnook.db", std::string(4096, 'x'));
  StartupConfig c = test::startup_config(data);
  // Already past its time-out, the pool gives up at the first failed opening.
  c.pool_options = test::pool_timing_out_after(std::chrono::milliseconds(0));
  StartupResult r = setup_application(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure_line(),
            "Failed to setup app: error encountered during setup hook: database pool error: "
            "timed out waiting for connection: file is not a database");
}

// The lock file is never followed elsewhere; what stops it is said with its path.
TEST(Startup, ALockFileThatCannotBeOpenedIsNamed) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  fs::create_directories(data);
  fs::create_symlink(tmp / "elsewhere", data / DATA_FOLDER_LOCK_NAME);
  StartupResult r = setup_application(test::startup_config(data));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "could not open " + (fs::canonical(data) / DATA_FOLDER_LOCK_NAME).string() +
                         ": Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
}

TEST(Startup, ADataFolderThatCannotBeMadeIsFatalWithTheIoText) {
  test::TempDir tmp;
  test::write_file(tmp / "blocker", "a file where a folder must go");
  StartupResult r = setup_application(test::startup_config(tmp / "blocker" / APP_IDENTIFIER));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "Not a directory (os error 20)");
  EXPECT_EQ(r.failure_line().rfind("Failed to setup app: error encountered during setup hook: ", 0),
            0u);
}

TEST(Startup, APendingResetWipesTheDataBeforeTheDatabaseOpens) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  {
    StartupResult first = start_pruned(data);
    ASSERT_TRUE(first.ok()) << first.error;
    auto conn = first.state->db_pool.get();
    ASSERT_TRUE(AppSettingsRepository::set(conn->conn(), "theme", "light").ok());
  }
  test::write_file(data / "images" / "a" / "a.png", "picture");
  ASSERT_TRUE(danger_zone::request_reset(data).ok());
  ASSERT_TRUE(fs::exists(tmp / ".quillnook-reset-requested"));

  testing::internal::CaptureStderr();
  StartupResult second = start_pruned(data);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(log, "[startup] local data reset completed\n");
  EXPECT_FALSE(fs::exists(tmp / ".quillnook-reset-requested"));
  EXPECT_FALSE(fs::exists(data / "images"));
  auto conn = second.state->db_pool.get();
  EXPECT_EQ(AppSettingsRepository::get(conn->conn(), "theme").value(), std::nullopt);
  EXPECT_EQ(schema_version(*second.state), 25);
}

// A lock on the folder's lock file as another process holds it (a lock of this kind belongs to
// the open file, so one taken here conflicts with the start-up's as another process's would).
class OtherProcessLock {
 public:
  explicit OtherProcessLock(const fs::path& data)
      : fd_(::open((data / DATA_FOLDER_LOCK_NAME).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
  ~OtherProcessLock() { ::close(fd_); }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;
  // Whether it got the lock.
  bool take() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

TEST(Startup, AFolderAnotherProcessUsesIsRefusedWithNothingInItTouched) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  { ASSERT_TRUE(start_pruned(data).ok()); }
  // What a start would change: a pending reset, a partial copy for the sweep, the schema.
  const std::string id = "4e5e0000-0000-4000-8000-000000000001";
  const fs::path partial = data / "images" / id / ("." + id + ".png.tmp-0123456789abcdef");
  test::write_file(partial, "half a picture");
  ASSERT_TRUE(danger_zone::request_reset(data).ok());
  // A schema one step behind, which the migrations would bring forward.
  // The first start's background reads may still hold the file: wait for them as the pool does.
  const auto open = [&] {
    auto conn = db::Connection::open((data / "quillnook.db").string());
    EXPECT_TRUE(conn.ok() && conn->exec("PRAGMA busy_timeout = 5000").ok());
    return conn;
  };
  const auto version = [&] {
    auto conn = open();
    auto v = conn.ok() ? conn->query_i64("PRAGMA user_version") : Result<int64_t>(conn.error());
    EXPECT_TRUE(v.ok()) << v.error().text();
    return v.ok() ? *v : -1;
  };
  ASSERT_TRUE(open()->exec("PRAGMA user_version = 24").ok());

  {
    OtherProcessLock other(data);
    ASSERT_TRUE(other.take());
    testing::internal::CaptureStderr();
    StartupResult refused = setup_application(test::startup_config(data));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure_line(),
              "Failed to setup app: error encountered during setup hook: the data folder " +
                  fs::canonical(data).string() + " is in use by another quillnook process");
    EXPECT_TRUE(danger_zone::reset_pending(data));
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_EQ(version(), 24);
  }

  // Once the other process has let go, the start goes through, the reset first.
  testing::internal::CaptureStderr();
  StartupResult started = start_pruned(data);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[startup] local data reset completed\n");
  ASSERT_TRUE(started.ok()) << started.error;
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(schema_version(*started.state), 25);
}

// A reset in the same process (the shells' restart): the wipe leaves the lock file, the start-up
// after it shares the lock the shell kept, and no other process can take the folder in between
// or after; the lock goes with the last handle.
TEST(Startup, TheFolderStaysLockedThroughAResetAndTheStartAfterIt) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  StartupResult first = start_pruned(data);
  ASSERT_TRUE(first.ok()) << first.error;
  std::shared_ptr<DataFolderLock> kept = first.folder_lock;
  first = {};
  test::write_file(data / "images" / "a" / "a.png", "picture");
  ASSERT_TRUE(danger_zone::request_reset(data).ok());

  testing::internal::CaptureStderr();
  StartupResult again = start_pruned(data);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[startup] local data reset completed\n");
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_FALSE(fs::exists(data / "images"));
  EXPECT_TRUE(fs::is_regular_file(data / DATA_FOLDER_LOCK_NAME));
  EXPECT_FALSE(OtherProcessLock(data).take());

  kept.reset();
  EXPECT_FALSE(OtherProcessLock(data).take()) << "the state still uses the folder";
  again = {};
  EXPECT_TRUE(OtherProcessLock(data).take());
}

// A library started in a folder of its own, with a sink for what its jobs announce; the reset
// tests then start it again over a pending reset.
class StartedLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(first.ok()) << first.error; }
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  StartupResult first = start_pruned(data);
  test::RecordingSink sink;
};

// The thumbnail jobs of the wiped library wait on the decode gate while the reset runs: none
// may write into the new, empty folder once it is released (the shell restarts in this same
// process, so those threads outlive the old state).
TEST_F(StartedLibrary, AResetEndsTheOldLibrarysThumbnailJobsBeforeTheWipe) {
  CommandContext app{Shell{data.string(), (tmp / "cache").string(), &sink}, first.state};
  auto id_of = [](int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "4e5e0000-0000-4000-8000-%012d", n);
    return std::string(buf);
  };
  // Originals kept outside the data folder (an absolute stored path stands for itself): the
  // wipe cannot take them away from a job that starts its decode late.
  auto image_of = [&](const std::string& id) {
    return (tmp / "originals" / (id + ".jpg")).string();
  };
  std::optional<DecodePermit> held[] = {DecodeGate::acquire(), DecodeGate::acquire()};
  {
    auto conn = first.state->db_pool.get();
    for (int n = 0; n < 6; ++n) {
      const std::string id = id_of(n);
      test::add_image(**conn, {.id = id, .image_local_path = image_of(id)});
      test::write_image(image_of(id), test::ImageFormat::Jpeg, test::red_blue_halves(1024, 512));
    }
  }
  for (int n = 0; n < 6; ++n) {
    thumbnail_jobs::spawn_thumbnail_generation_task({app.state->db_pool, app.shell}, data, id_of(n),
                                                    image_of(id_of(n)));
  }
  app.state.reset();
  first.state.reset();

  ASSERT_TRUE(danger_zone::request_reset(data).ok());
  // The permits are freed once the reset has begun, however late any thread runs: a probe
  // ticket sees the cancel.
  auto probe = std::make_unique<library_jobs::Ticket>();
  std::promise<void> cancel_made;
  auto on_cancel = test_hooks::on(library_jobs::CANCEL_POINT, [&] { cancel_made.set_value(); });
  std::thread release(
      [&held, probe = std::move(probe), cancelled = cancel_made.get_future()]() mutable {
        cancelled.wait();
        EXPECT_TRUE(probe->cancelled());
        for (auto& permit : held) permit.reset();
        probe.reset();
      });
  StartupResult second = start_pruned(data);
  release.join();
  ASSERT_TRUE(second.ok()) << second.error;
  thumbnail_jobs::wait_for_thumbnail_jobs();
  ASSERT_EQ(thumbnail_jobs::thumbnail_jobs_running(), 0u);
  EXPECT_FALSE(fs::exists(data / "thumbnails")) << "a job of the old library wrote here";
  EXPECT_TRUE(sink.events().empty()) << "nothing is announced of a wiped library";

  // Jobs of the new library run as before.
  auto conn = second.state->db_pool.get();
  const std::string id = id_of(9);
  test::add_image(**conn, {.id = id, .image_local_path = image_of(id)});
  test::write_image(image_of(id), test::ImageFormat::Jpeg, test::red_blue_halves(1024, 512));
  CommandContext now{Shell{data.string(), (tmp / "cache").string(), &sink}, second.state};
  thumbnail_jobs::spawn_thumbnail_generation_task({now.state->db_pool, now.shell}, data, id,
                                                  image_of(id));
  thumbnail_jobs::wait_for_thumbnail_jobs();
  EXPECT_TRUE(fs::exists(data / "thumbnails" / id / (id + ".jpg")));
}

// A decode held mid-way when the reset comes: the reset goes on without it, and nothing the
// decode makes once it is let go reaches the new folder or is announced.
TEST_F(StartedLibrary, AResetDuringALongDecodeLeavesNothingOfTheOldLibrary) {
  const std::string id = "4e5e0000-0000-4000-8000-000000000077";
  const std::string original = (tmp / "originals" / (id + ".jpg")).string();
  test::write_image(original, test::ImageFormat::Jpeg, test::red_blue_halves(1024, 512));
  {
    auto conn = first.state->db_pool.get();
    test::add_image(**conn, {.id = id, .image_local_path = original});
  }
  Shell shell{data.string(), (tmp / "cache").string(), &sink};
  {
    test_hooks::Pause decoding(storage::THUMBNAIL_POINT);
    thumbnail_jobs::spawn_thumbnail_generation_task({first.state->db_pool, shell}, data, id,
                                                    original);
    decoding.wait_reached();
    first.state.reset();

    ASSERT_TRUE(danger_zone::request_reset(data).ok());
    StartupResult second = start_pruned(data);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_FALSE(fs::exists(data / "thumbnails"));
  }  // the decode goes on
  thumbnail_jobs::wait_for_thumbnail_jobs();
  EXPECT_FALSE(fs::exists(data / "thumbnails")) << "a job of the old library wrote here";
  EXPECT_TRUE(sink.events().empty()) << "nothing is announced of a wiped library";
}

TEST(Startup, NoMarkerMeansNothingIsDeletedAndNothingSaid) {
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  test::write_file(data / "images" / "keep.png", "picture");
  testing::internal::CaptureStderr();
  StartupResult r = start_pruned(data);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(fs::exists(data / "images" / "keep.png"));
}

}  // namespace
}  // namespace qn

// The device's side of sync on a real database and a real data folder: checkpoint checks and
// whole numbers, the stat of a stored file, pulled-file checkpoints, the pre-flight summary and
// pending list, and the device identity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <regex>
#include <thread>

#include "codec/codec.h"
#include "db/connection.h"
#include "repositories/sync_record_repository.h"
#include "support/chunk_fixtures.h"
#include "support/library_rows.h"
#include "support/test_support.h"
#include "sync/sync_local.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using sync_local::LocalFileStat;

// A well-formed hash, 64 lower-case hex digits, so a record built with it can fail only on the
// field that a case changes.
const std::string HASH(64, 'a');

// Sets a file's modification time to whole seconds (negative: before the epoch).
void set_mtime(const fs::path& p, int64_t secs) {
  // Access and modification time get the same whole second with zero nanoseconds, so a later stat
  // gives back secs itself. The assertion in this helper returns from the helper, not from the
  // test that called it.
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A success becomes "<ok>", so a call that wrongly succeeds shows up as a readable mismatch
// instead of an attempt to read an error that is not there.
std::string error_text(const Status& st) { return st.ok() ? "<ok>" : st.error().text(); }
template <typename T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? "<ok>" : r.error().text();
}

TEST(SyncWholeNumbers, RoundInsideTheRangeAndRefuseOutsideItWithTheValueWrittenOut) {
  // 2^53 is the first whole number refused and 2^53 - 1 the largest accepted. Above this bound a
  // double can no longer hold every whole number.
  const double two53 = 9007199254740992.0;
  struct Case {
    double value;
    int64_t whole;  // -1: refused
    std::string shown;
  };
  // Halves round up, so 2.5 gives 3 where rounding to even would give 2. The sign counts before
  // any rounding: -0.5 is refused, while -0.0 equals zero and passes. Refused values are written
  // out without an exponent, so 1.5e300 becomes "15" and 299 zeros, 301 digits in all.
  const Case cases[] = {
      {0, 0, ""},
      {-0.0, 0, ""},
      {0.49, 0, ""},
      {1.5, 2, ""},
      {2.5, 3, ""},
      {1234567.0, 1234567, ""},
      {two53 - 1, 9007199254740991, ""},
      {-1, -1, "-1"},
      {-0.5, -1, "-0.5"},
      {-1e-7, -1, "-0.0000001"},
      {two53, -1, "9007199254740992"},
      {1e20, -1, "100000000000000000000"},
      {1.5e300, -1, "15" + std::string(299, '0')},
      {std::numeric_limits<double>::quiet_NaN(), -1, "NaN"},
      {std::numeric_limits<double>::infinity(), -1, "inf"},
      {-std::numeric_limits<double>::infinity(), -1, "-inf"},
  };
  for (const auto& c : cases) {
    auto r = sync_local::check_whole_number("size_bytes", c.value);
    if (c.whole >= 0) {
      ASSERT_TRUE(r.ok()) << c.value << ": " << error_text(r);
      EXPECT_EQ(*r, c.whole) << c.value;
    } else {
      EXPECT_EQ(error_text(r), std::string("invalid input: size_bytes must be a non-negative whole "
                                           "number, got ") +
                                   c.shown)
          << c.value;
    }
  }
}

// The defaults form a record that passes all the checks, so each case overrides just the part it
// means to break.
SyncRecordDto dto(std::string path = "images/a/a.png", double size = 10, std::string hash = HASH) {
  SyncRecordDto d;
  d.path = std::move(path);
  d.size_bytes = size;
  d.content_sha256 = std::move(hash);
  return d;
}

TEST(SyncRecordChecks, EachCheckInTurnWithItsExactText) {
  // The message quotes the refused segment and then the whole path. In "/etc/passwd" that segment
  // is the empty one before the first slash, hence the pair of quotes with nothing between them.
  const std::string bad_path = "invalid path: not a plain relative storage path (segment ";
  const std::string bad_hash =
      "invalid input: sync record content_sha256 must be 64 hex characters";
  struct Case {
    const char* name;
    std::string provider;
    SyncRecordDto record;
    std::string error;
  };
  SyncRecordDto bad_mtime = dto();
  bad_mtime.local_mtime_secs = -2;
  // Rows with two faults pin the order of the checks: a blank provider is reported before an empty
  // path, a bad path before the hash "x", and the hash "zz" before the size -1. Moving a check
  // changes which message such a record gets.
  const Case cases[] = {
      {"empty provider", "", dto(), "invalid input: sync provider must not be empty"},
      {"blank provider before a bad path", " \t\n", dto(""),
       "invalid input: sync provider must not be empty"},
      {"empty path", "p", dto(""), "invalid input: sync record path must not be empty"},
      {"dot-dot", "p", dto("images/../quillnook.db"), bad_path + "\"..\"): images/../quillnook.db"},
      {"leading slash", "p", dto("/etc/passwd"), bad_path + "\"\"): /etc/passwd"},
      {"empty segment", "p", dto("images//a.png"), bad_path + "\"\"): images//a.png"},
      {"device name stem", "p", dto("images/con.png"), bad_path + "\"con.png\"): images/con.png"},
      {"path before hash", "p", dto("a/../b", 1, "x"), bad_path + "\"..\"): a/../b"},
      {"63 digits", "p", dto("a", 1, std::string(63, 'a')), bad_hash},
      {"65 digits", "p", dto("a", 1, std::string(65, 'a')), bad_hash},
      {"a g", "p", dto("a", 1, std::string(63, 'a') + "g"), bad_hash},
      {"hash before size", "p", dto("a", -1, "zz"), bad_hash},
      {"negative size", "p", dto("a", -1),
       "invalid input: size_bytes must be a non-negative whole number, got -1"},
      {"negative time", "p", bad_mtime,
       "invalid input: local_mtime_secs must be a non-negative whole number, got -2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(sync_local::validate_sync_record(c.provider, c.record)), c.error)
        << c.name;
  }
}

TEST(SyncRecordChecks, AcceptedRecordsKeepProviderAndPathAsGivenAndLowerTheHash) {
  SyncRecordDto d = dto("personas/0b1c.json.enc", 2.5, std::string(32, 'A') + std::string(32, 'f'));
  d.remote_id = "anything at all";
  auto r = sync_local::validate_sync_record(" drive ", d);
  ASSERT_TRUE(r.ok()) << error_text(r);
  // The spaces around the provider survive, although a provider made of white space alone is
  // refused. The size 2.5 is stored as 3, and the upper-case half of the hash comes back in lower
  // case.
  EXPECT_EQ(*r, (SyncRecord{" drive ", "personas/0b1c.json.enc", 3,
                            std::string(32, 'a') + std::string(32, 'f'), std::nullopt,
                            "anything at all", ""}));
  d.local_mtime_secs = 1.5;
  EXPECT_EQ(sync_local::validate_sync_record("p", d)->local_mtime_secs, 2);
}

// A data folder with one of each kind of entry the stat must tell apart.
class SyncFileTree : public ::testing::Test {
 protected:
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);

  void SetUp() override {
    fs::create_directories(dir / "images/a");
    fs::create_directories(dir / "images/dir");
    test::write_file(dir / "images/a/a.png", "12345");
    // The time is set after the write, because writing the file would set it to the current time
    // again.
    set_mtime(dir / "images/a/a.png", 1700000000);
    // The link points at a file that has a stat under its own path, so a missing stat for the link
    // comes from its being a link.
    fs::create_symlink(dir / "images/a/a.png", dir / "images/link.png");
    // This file exists, so "images/../outside.png" is turned down for the form of the path and not
    // because nothing is there.
    test::write_file(dir / "outside.png", "outside");
  }
  db::PooledConnection conn() { return std::move(pool.get()).value(); }
  // Reads through a connection of its own while the test still holds another, so a row found here
  // has been committed.
  std::vector<SyncRecord> records(const std::string& provider = "p") {
    return *SyncRecordRepository::list(*conn(), provider);
  }
};

TEST_F(SyncFileTree, OnlyAPresentRegularFileUnderAPlainPathHasAStat) {
  EXPECT_EQ(sync_local::local_file_stat(dir.path(), "images/a/a.png"),
            (LocalFileStat{5, 1700000000}));
  for (const char* path : {"images/dir", "images/link.png", "images/missing.png", "images",
                           "images/../outside.png", "/outside.png", "", "images/a/a.png/"}) {
    EXPECT_EQ(sync_local::local_file_stat(dir.path(), path), std::nullopt) << path;
  }
}

TEST_F(SyncFileTree, APulledFileIsCheckpointedWithItsSizeAndTimeNow) {
  auto c = conn();
  // The hash goes in as upper-case B and is read back as lower-case b, as validate_sync_record
  // does it.
  ASSERT_TRUE(sync_local::record_pulled_file(*c, dir.path(), "p", "images/a/a.png",
                                             std::string(64, 'B'), "remote-1")
                  .ok());
  auto listed = records();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].size_bytes, 5);
  EXPECT_EQ(listed[0].local_mtime_secs, 1700000000);
  EXPECT_EQ(listed[0].content_sha256, std::string(64, 'b'));
  EXPECT_EQ(listed[0].remote_id, "remote-1");

  // The values of the file as it is at the call, not any the caller knew.
  test::write_file(dir / "images/a/a.png", "1234567");
  // Size and time both differ from the first checkpoint (5 to 7 bytes, 100 seconds later), so a
  // stale value in either field would show.
  set_mtime(dir / "images/a/a.png", 1700000100);
  ASSERT_TRUE(
      sync_local::record_pulled_file(*c, dir.path(), "p", "images/a/a.png", HASH, std::nullopt)
          .ok());
  listed = records();
  // A second checkpoint for the same provider and path replaces the first. Its missing remote id
  // clears "remote-1" instead of leaving the old one in place.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].size_bytes, 7);
  EXPECT_EQ(listed[0].local_mtime_secs, 1700000100);
  EXPECT_EQ(listed[0].remote_id, std::nullopt);

  // A time before the epoch is no time: stored as NULL.
  set_mtime(dir / "images/a/a.png", -86400);
  ASSERT_TRUE(
      sync_local::record_pulled_file(*c, dir.path(), "p", "images/a/a.png", HASH, std::nullopt)
          .ok());
  EXPECT_EQ(records()[0].local_mtime_secs, std::nullopt);
}

TEST_F(SyncFileTree, WhatIsNotARegularFileOnDiskIsRefusedAndWritesNothing) {
  auto c = conn();
  // This row gives the refused calls something to overwrite; its remote id "keep" would turn into
  // "x" if one of them wrote.
  ASSERT_TRUE(
      sync_local::record_pulled_file(*c, dir.path(), "p", "images/a/a.png", HASH, "keep").ok());
  const auto before = records();
  // The stat comes before the record checks, so even a path with ".." in it is answered with "not
  // on disk" and not with "invalid path".
  for (const char* path : {"images/dir", "images/link.png", "images/missing.png",
                           "images/../outside.png", "../outside.png"}) {
    EXPECT_EQ(error_text(sync_local::record_pulled_file(*c, dir.path(), "p", path, HASH, "x")),
              std::string("not found: pulled file ") + path + " is not on disk");
  }
  // A present file still passes the record's own checks.
  EXPECT_EQ(error_text(sync_local::record_pulled_file(*c, dir.path(), "p", "images/a/a.png",
                                                      "not-a-hash", "x")),
            "invalid input: sync record content_sha256 must be 64 hex characters");
  // Whole records are compared, so the bad hash for images/a/a.png, a path that does have a row,
  // must have left that row untouched too.
  EXPECT_EQ(records(), before);
}

TEST(SyncPendingRule, SizeAndTimeDecideWhetherAFileGoesUp) {
  // Every checkpoint carries the same hash, and the stat has none, so the cases turn on path, size
  // and time.
  auto checkpoint = [](int64_t size, std::optional<int64_t> mtime) {
    return SyncRecord{"p", "images/a.png", size, HASH, mtime, std::nullopt, "t"};
  };
  struct Case {
    const char* name;
    std::vector<SyncRecord> records;
    LocalFileStat stat;
    bool pending;
  };
  // Times are compared for equality, not for which is newer: a checkpoint at 101 against a file at
  // 100 is still pending. Two missing times count as equal, one missing time as a change.
  const Case cases[] = {
      {"no checkpoints", {}, {5, 100}, true},
      {"same size and time", {checkpoint(5, 100)}, {5, 100}, false},
      {"both without a time", {checkpoint(5, std::nullopt)}, {5, std::nullopt}, false},
      {"size changed", {checkpoint(6, 100)}, {5, 100}, true},
      {"time changed", {checkpoint(5, 101)}, {5, 100}, true},
      {"checkpoint without a time", {checkpoint(5, std::nullopt)}, {5, 100}, true},
      {"file without a time", {checkpoint(5, 100)}, {5, std::nullopt}, true},
      {"another path only",
       {SyncRecord{"p", "images/A.png", 5, HASH, 100, std::nullopt, "t"}},
       {5, 100},
       true},
  };
  for (const auto& c : cases) {
    // The lookup is by exact path, so a checkpoint for "images/A.png" says nothing about
    // "images/a.png" and the file goes up.
    EXPECT_EQ(
        sync_local::needs_upload(sync_local::records_by_path(c.records), "images/a.png", c.stat),
        c.pending)
        << c.name;
  }
}

TEST(SyncScopePaths, LiveRowsInOrderEachPathOnce) {
  auto image = [](const std::string& id, std::optional<std::string> thumb, bool deleted = false) {
    SourceImage s;
    s.id = id;
    s.image_local_path = "images/" + id + ".png";
    s.thumbnail_local_path = std::move(thumb);
    s.is_deleted = deleted;
    return s;
  };
  // The last row repeats the image path of the first but brings a new thumbnail, so only its
  // thumbnail is added. The deleted row adds neither path, and the row without a thumbnail adds
  // just its image.
  const std::vector<SourceImage> rows = {image("b", "thumbnails/b.jpg"),
                                         image("gone", "thumbnails/gone.jpg", true),
                                         image("a", std::nullopt), image("b", "thumbnails/a.jpg")};
  using V = std::vector<std::string>;
  EXPECT_EQ(sync_local::scope_file_paths(rows, true, false), (V{"images/b.png", "images/a.png"}));
  EXPECT_EQ(sync_local::scope_file_paths(rows, false, true),
            (V{"thumbnails/b.jpg", "thumbnails/a.jpg"}));
  // With both kinds wanted, the paths go row by row, the image and then its thumbnail, not all
  // images followed by all thumbnails.
  EXPECT_EQ(sync_local::scope_file_paths(rows, true, true),
            (V{"images/b.png", "thumbnails/b.jpg", "images/a.png", "thumbnails/a.jpg"}));
  EXPECT_EQ(sync_local::scope_file_paths(rows, false, false), V{});
}

TEST(DeviceName, TheHostNameTidiedOrTheFallback) {
  // White space is trimmed, each trailing ".local" is removed, and the rest is trimmed again:
  // "Studio Mac .local" loses the suffix and then the space before it. The suffix is matched in
  // lower case only, and a name with nothing left gives way to the fallback.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Studio-Mac.local", "Studio-Mac"},
      {"  Studio-Mac.local\t", "Studio-Mac"},
      {"Studio-Mac.local.local", "Studio-Mac"},
      {"Studio-Mac.LOCAL", "Studio-Mac.LOCAL"},
      {"local", "local"},
      {"Studio Mac .local", "Studio Mac"},
      {"build-box", "build-box"},
      {".local", "Linux device"},
      {" \t ", "Linux device"},
      {"", "Linux device"},
      {std::nullopt, "Linux device"},
  };
  for (const auto& [host, name] : cases) {
    EXPECT_EQ(sync_local::device_name(host, "Linux"), name) << host.value_or("<none>");
  }
  EXPECT_EQ(sync_local::device_name(".local", "macOS"), "macOS device");
  // Ties this test to a Linux build; the fallback above takes the system's name as an argument and
  // can be checked for others as well.
  EXPECT_EQ(sync_local::os_family(), "Linux");
}

TEST(DeviceIdentity, OneIdPerInstallationKeptAcrossReopeningAndMadeAfreshWhenRemoved) {
  test::TempDir dir;
  std::string first;
  {
    // This pool closes at the end of the block, so the id read through the next pool has to come
    // from the database on disk.
    auto pool = test::migrated_pool(dir);
    auto info = sync_local::ensure_device_identity(*pool.get().value());
    ASSERT_TRUE(info.ok()) << error_text(info);
    first = info->device_id;
    // The pattern is a version 4 UUID in lower case: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first;
    EXPECT_EQ(info->os, "Linux");
    EXPECT_FALSE(info->device_name.empty());
    EXPECT_EQ(sync_local::ensure_device_identity(*pool.get().value())->device_id, first);
  }
  auto pool = test::migrated_pool(dir);
  auto conn = pool.get().value();
  EXPECT_EQ(sync_local::ensure_device_identity(*conn)->device_id, first);
  EXPECT_EQ(test::query_text(*conn, "SELECT value FROM app_settings WHERE key = 'device_id'"),
            first);
  // With the row gone the next call must make a different id, so the id can neither be derived
  // from the machine nor remembered by the process.
  test::exec_sql(*conn, "DELETE FROM app_settings WHERE key = 'device_id'");
  const std::string second = sync_local::ensure_device_identity(*conn)->device_id;
  EXPECT_NE(second, first);
  EXPECT_EQ(sync_local::ensure_device_identity(*conn)->device_id, second);
}

TEST(DeviceIdentity, FirstCallsOnTwoConnectionsAtOnceAnswerTheOneStoredId) {
  // One round could miss the race by luck. Each of the eight has a new folder, so both calls are
  // first calls every time.
  for (int round = 0; round < 8; ++round) {
    test::TempDir dir;
    auto pool = test::migrated_pool(dir);
    auto a = pool.get().value();
    auto b = pool.get().value();
    std::atomic<int> ready{0};
    std::string ids[2];
    auto first_call = [&](db::PooledConnection& conn, std::string& out) {
      ++ready;
      // Both threads spin here until the other has arrived, so the two calls start as close
      // together as possible.
      while (ready.load() < 2) {
      }
      auto info = sync_local::ensure_device_identity(*conn);
      // A failed call leaves its error text in place of an id. One failure makes the two strings
      // differ; if both fail alike, the comparison with the stored row catches it.
      out = info.ok() ? info->device_id : error_text(info);
    };
    std::thread t1([&] { first_call(a, ids[0]); });
    std::thread t2([&] { first_call(b, ids[1]); });
    t1.join();
    t2.join();
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(test::query_text(*a, "SELECT value FROM app_settings WHERE key = 'device_id'"),
              ids[0]);
  }
}

}  // namespace
}  // namespace qn

// Every step of four operations that write the library, failed: an image import (with its
// thumbnail), a migration run (from an empty database and from an older library), an export
// file write and a sync bundle apply. Each step that can fail (a SQLite write, a rollback, a
// file write, a rename, a folder's creation, a thumbnail, the clean-up after a failed step) is
// failed in turn, from the first until a run passes them all, in two ways: that step alone
// (transient faults), and every step from it on (persistent faults, as a disk that stays full:
// the clean-up fails too). After each failure the operation answered an error, the database is
// sound, no file is without its row nor a row without its file (with persistent faults, once
// the next start has removed what a failed clean-up could not), and the same operation then
// succeeds. Beneath them, the store's own file layer: every write SQLite makes to the log of a
// commit (3 frames, 255, 300, and one that spilled to the log mid-transaction) failed in the
// same two ways, the commit followed by a checkpoint and a later commit; after reopening, every
// commit that answered success is there whole, every other is absent, and the file is sound.
// Each operation prints how many steps it failed in each way.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/export_file.h"
#include "app/startup.h"
#include "base/test_hooks.h"
#include "codec/codec.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "library/decode_gate.h"
#include "library/import_leftovers.h"
#include "library/storage.h"
#include "library/thumbnail_jobs.h"
#include "models/sync_local.h"
#include "support/command_client.h"
#include "support/image_fixtures.h"
#include "support/library_rows.h"
#include "support/older_library.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every step of every operation: the pattern matches each point marked as one that can fail.
constexpr std::string_view EVERY_STEP = "*";

enum class Faults { Transient, Persistent };

class FaultSweep : public testing::TestWithParam<Faults> {
 public:
  static bool persistent() { return GetParam() == Faults::Persistent; }

  // The nth step fails alone, or with every step after it.
  static test_hooks::Hook fail_at(int n) {
    return persistent() ? test_hooks::fail_from(EVERY_STEP, n)
                        : test_hooks::fail_nth(EVERY_STEP, n);
  }

  static void report(const std::string& operation, int failed) {
    std::cout << "sweep: " << operation << ", " << (persistent() ? "persistent" : "transient")
              << " faults: failed " << failed << " steps, all consistent" << std::endl;
  }
};

INSTANTIATE_TEST_SUITE_P(, FaultSweep, testing::Values(Faults::Transient, Faults::Persistent),
                         [](const testing::TestParamInfo<Faults>& info) {
                           return info.param == Faults::Transient ? "Transient" : "Persistent";
                         });

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

void expect_sound(const db::Connection& conn, const std::string& at) {
  EXPECT_EQ(test::column_texts(conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"})
      << at;
  EXPECT_TRUE(test::column_texts(conn, "PRAGMA foreign_key_check").empty()) << at;
}

// The store is sound and its files and rows match one to one: every picture and thumbnail under
// images/ and thumbnails/ is named by a row, and every path a row names is there. A thumbnail
// whose recording failed and whose removal failed too stays in its row's folder unrecorded (the
// start-up sweep keeps whole files): those are answered, and left out of the match.
std::set<std::string> expect_consistent(test::CommandClient& client, const fs::path& data,
                                        const std::string& at) {
  auto conn = client.conn();
  expect_sound(*conn, at);
  std::set<std::string> files;
  for (const char* area : {"images", "thumbnails"}) {
    for (const auto& f : test::files_under(data / area)) files.insert(std::string(area) + "/" + f);
  }
  std::set<std::string> named = as_set(test::column_texts(
      *conn,
      "SELECT image_local_path FROM source_images UNION ALL "
      "SELECT thumbnail_local_path FROM source_images WHERE thumbnail_local_path IS NOT NULL"));
  std::set<std::string> unrecorded;
  for (const auto& id : test::column_texts(
           *conn, "SELECT id FROM source_images WHERE thumbnail_local_path IS NULL")) {
    const std::string thumbnail = storage::thumbnail_relative_path(id);
    if (files.erase(thumbnail) > 0) unrecorded.insert(thumbnail);
  }
  EXPECT_EQ(files, named) << at;
  return unrecorded;
}

// What the next start finds once this run has ended normally: a normal end leaves its mark
// (unless a clean-up failed), and the start sweeps when there is none.
void start_again(const fs::path& data, const std::string& at) {
  import_leftovers::mark_clean_exit(data);
  testing::internal::CaptureStderr();
  StartupResult started = setup_application(test::startup_config(data));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started.ok()) << at << ": " << started.error;
}

TEST_P(FaultSweep, ImageImport) {
  test::TempDir data;
  test::TempDir sources;
  test::CommandClient client{data};
  const fs::path picture = sources / "picture.png";
  // Over 512 px: the import starts a thumbnail, whose steps are swept too.
  test::write_image(picture, test::ImageFormat::Png, {.width = 800, .height = 600});
  const std::string args = json{
      {"sourcePath", picture.string()},
      {"initialPersonaId", nullptr},
      {"importId", "i"}}.dump();
  int imported = 0;
  int failed = 0;
  int unrecorded = 0;
  for (int n = 1;; ++n) {
    const std::string at = "step " + std::to_string(n);
    std::optional<test::Answer> answer;
    int command_steps = 0;
    test_hooks::Hook fail = fail_at(n);
    {
      // The thumbnail waits for its permit until the command has answered, so the steps of
      // the two are told apart.
      std::optional<DecodePermit> a{DecodeGate::acquire()};
      std::optional<DecodePermit> b{DecodeGate::acquire()};
      answer = client.call("import_source_image", args);
      command_steps = fail.passes();
    }
    thumbnail_jobs::wait_for_thumbnail_jobs();
    const bool fired = fail.fired();
    fail.disarm();
    if (!fired) {
      ASSERT_TRUE(answer->ok) << answer->text;
      ++imported;
      EXPECT_EQ(expect_consistent(client, data.path(), at).size(), unrecorded);
      break;
    }
    ++failed;
    if (n <= command_steps) {
      EXPECT_FALSE(answer->ok) << at << ": a failed step answered success";
    } else {
      // A thumbnail is made after the import has answered; its failure costs the thumbnail,
      // never the picture.
      EXPECT_TRUE(answer->ok) << at << ": " << answer->text;
      if (answer->ok) ++imported;
    }
    // A failed clean-up leaves the file it was to remove for the next start.
    if (persistent()) start_again(data.path(), at);
    const auto left = expect_consistent(client, data.path(), at);
    EXPECT_TRUE(left.empty() || persistent()) << at;
    unrecorded = static_cast<int>(left.size());
    EXPECT_EQ(client.text("SELECT COUNT(*) FROM source_images"), std::to_string(imported)) << at;

    // The same import again, with nothing failed.
    test::Answer again = client.call("import_source_image", args);
    thumbnail_jobs::wait_for_thumbnail_jobs();
    ASSERT_TRUE(again.ok) << at << ": " << again.text;
    ++imported;
    EXPECT_EQ(expect_consistent(client, data.path(), at + ", then again").size(), unrecorded);
    const std::string id = again.json()["id"];
    EXPECT_EQ(client.text("SELECT thumbnail_local_path FROM source_images WHERE id = '" + id + "'"),
              storage::thumbnail_relative_path(id))
        << at;
  }
  EXPECT_GT(failed, 0);
  report("image import", failed);
  if (unrecorded > 0) std::cout << "  (" << unrecorded << " thumbnail(s) left unrecorded)\n";
}

// Every table's rows and the schema, as text: what a migration that failed must leave as it was.
std::vector<std::string> library_dump(const db::Connection& conn) {
  std::vector<std::string> out = test::column_texts(
      conn,
      "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master "
      "ORDER BY type, name");
  for (const auto& table :
       test::column_texts(conn,
                          "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE "
                          "'CREATE VIRTUAL%' ORDER BY name")) {
    auto stmt = conn.prepare("SELECT * FROM \"" + table + "\"");
    EXPECT_TRUE(stmt.ok()) << table;
    while (stmt.ok() && *stmt->step()) {
      std::string row = table + ":";
      for (int i = 0; i < stmt->row().column_count(); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt->raw(), i);
        row += ' ';
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(row);
    }
  }
  std::ranges::sort(out);
  return out;
}

// A migration run from `start`: all steps or none, as the next start (a fresh connection) finds
// it, and that start completes the schema with what the steps make of the rows.
void sweep_migrations(const std::function<void(db::Connection&)>& seed,
                      const std::function<void(db::Connection&, const std::string&)>& check,
                      int& failed) {
  for (int n = 1;; ++n) {
    const std::string at = "step " + std::to_string(n);
    test::TempDir dir;
    const std::string file = (dir / "quillnook.db").string();
    std::vector<std::string> before;
    {
      auto conn = db::Connection::open(file);
      ASSERT_TRUE(conn.ok());
      seed(*conn);
      before = library_dump(*conn);
    }
    // On a pooled connection, as the start runs them: a connection given back with the
    // transaction its failed rollback left open must not stay in the pool.
    bool fired = false;
    {
      auto pool = db::DbPool::create(file);
      ASSERT_TRUE(pool.ok()) << pool.error().text();
      Status ran;
      {
        test_hooks::Hook fail = FaultSweep::fail_at(n);
        {
          auto conn = pool->get();
          ASSERT_TRUE(conn.ok()) << at << ": " << conn.error().text();
          ran = db::run_migrations(**conn);
        }
        fired = fail.fired();
      }
      auto conn = pool->get();
      ASSERT_TRUE(conn.ok()) << at << ": " << conn.error().text();
      if (!fired) {
        ASSERT_TRUE(ran.ok()) << ran.error().text();
        check(**conn, at);
        break;
      }
      ++failed;
      EXPECT_FALSE(ran.ok()) << at << ": a failed step answered success";
      EXPECT_FALSE((*conn)->in_transaction()) << at;
      expect_sound(**conn, at);
      // All steps or none: the version, the tables and the rows go together.
      const auto version = *(*conn)->query_i64("PRAGMA user_version");
      if (version != db::SCHEMA_VERSION) {
        EXPECT_EQ(library_dump(**conn), before) << at << ": version " << version;
      }
    }

    // The next run, on a fresh connection as the next start would open, completes the schema.
    auto next = db::Connection::open(file);
    ASSERT_TRUE(next.ok());
    Status again = db::run_migrations(*next);
    ASSERT_TRUE(again.ok()) << at << ": " << again.error().text();
    EXPECT_EQ(*next->query_i64("PRAGMA user_version"), db::SCHEMA_VERSION) << at;
    EXPECT_EQ(*next->query_i64("PRAGMA foreign_keys"), 1) << at;
    expect_sound(*next, at);
    check(*next, at);
  }
}

TEST_P(FaultSweep, MigrationRunFromAnEmptyDatabase) {
  int failed = 0;
  sweep_migrations([](db::Connection&) {}, [](db::Connection&, const std::string&) {}, failed);
  EXPECT_GT(failed, 0);
  report("migration run from an empty database", failed);
}

TEST_P(FaultSweep, MigrationRunFromAnOlderLibrary) {
  int failed = 0;
  sweep_migrations([](db::Connection& conn) { test::seed_older_library(conn); },
                   [](db::Connection& conn, const std::string& at) {
                     test::expect_older_library_migrated(conn, at);
                   },
                   failed);
  EXPECT_GT(failed, 0);
  report("migration run from a version " + std::to_string(test::OLDER_LIBRARY_VERSION) + " library",
         failed);
}

TEST_P(FaultSweep, ExportFileWrite) {
  test::TempDir dir;
  const fs::path target = dir / "tags.csv";
  test::write_file(target, "old export\n");
  const std::regex TEMPORARY(R"(\.tags\.csv\.[0-9a-f]{8}\.tmp)");
  int failed = 0;
  for (int n = 1;; ++n) {
    const std::string at = "step " + std::to_string(n);
    test_hooks::Hook fail = fail_at(n);
    Status written = write_file_replacing(target, "tag,count\nred hat,2\n");
    const bool fired = fail.fired();
    fail.disarm();
    if (!fired) {
      ASSERT_TRUE(written.ok()) << written.error().text();
      EXPECT_EQ(test::read_file(target), "tag,count\nred hat,2\n");
      break;
    }
    ++failed;
    EXPECT_FALSE(written.ok()) << at << ": a failed step answered success";
    // The file it was replacing is untouched and nothing half-written is left beside it, but
    // for the hidden temporary file whose own removal failed. Nothing could claim that one
    // later: the folder is the user's.
    EXPECT_EQ(test::read_file(target), "old export\n") << at;
    for (const auto& name : test::files_under(dir.path())) {
      if (name == "tags.csv") continue;
      EXPECT_TRUE(persistent() && std::regex_match(name, TEMPORARY)) << at << ": " << name;
      fs::remove(dir / name);
    }
    // Written once more with nothing failed: the new contents, and then the old again for the
    // next step.
    ASSERT_TRUE(write_file_replacing(target, "tag,count\nred hat,2\n").ok()) << at;
    EXPECT_EQ(test::read_file(target), "tag,count\nred hat,2\n") << at;
    EXPECT_EQ(test::files_under(dir.path()), std::vector<std::string>{"tags.csv"}) << at;
    test::write_file(target, "old export\n");
  }
  EXPECT_GT(failed, 0);
  report("export file write", failed);
}

// One row of each synced table.
std::string bundle_args() {
  const std::string t0 = "2024-01-01 00:00:00";
  const std::string t1 = "2024-05-01 00:00:00";
  SyncBundleRows b;
  Persona p;
  p.id = "p1";
  p.name = "Ann";
  p.created_at = t0;
  p.updated_at = p.local_updated_at = t1;
  b.personas = {p};
  SourceImage i;
  i.id = "i1";
  i.image_local_path = "images/i1/i1.png";
  i.created_at = t0;
  i.local_updated_at = t1;
  b.source_images = {i};
  PromptChunk c;
  c.id = "c1";
  c.source_image_id = "i1";
  c.category = "SUBJECT";
  c.text_en = "Red Hat, smile.";
  c.confidence = 0.5;
  c.created_at = t0;
  c.local_updated_at = t1;
  b.prompt_chunks = {c};
  b.persona_source_image_mappings = {{"m1", "p1", "i1", t1, false}};
  b.template_folders = {{"f1", std::nullopt, "Portraits", t0, t1, t1, false}};
  PromptTemplate t;
  t.id = "t1";
  t.title = "Portrait";
  t.tags = {{"red hat", "SUBJECT", std::nullopt}};
  t.folder_id = "f1";
  t.created_at = t0;
  t.updated_at = t.local_updated_at = t1;
  b.prompt_templates = {t};
  b.tag_translations = {
      {"red hat", "ja", "akai boushi", "cloud", t0, t1, std::nullopt, std::nullopt, t1, false}};
  return json{{"rows", json::parse(codec::to_json_text(b))}}.dump();
}

// How many rows each synced table holds.
std::vector<std::string> synced_rows(test::CommandClient& client) {
  std::vector<std::string> out;
  for (const char* table :
       {"personas", "source_images", "prompt_chunks", "chunk_tags", "persona_source_image_mappings",
        "template_folders", "prompt_templates", "tag_translations"}) {
    out.push_back(table + (" " + client.text(std::string("SELECT COUNT(*) FROM ") + table)));
  }
  return out;
}

TEST_P(FaultSweep, SyncBundleApply) {
  const std::string args = bundle_args();
  int failed = 0;
  for (int n = 1;; ++n) {
    const std::string at = "step " + std::to_string(n);
    test::TempDir data;
    test::CommandClient client{data};
    const auto schema = [&] {
      auto conn = client.conn();
      return test::column_texts(
          *conn, "SELECT name || coalesce(sql, '') FROM sqlite_master ORDER BY name");
    };
    const auto schema_before = schema();
    const auto rows_before = synced_rows(client);
    test_hooks::Hook fail = fail_at(n);
    testing::internal::CaptureStderr();
    test::Answer answer = client.call("apply_sync_bundle", args);
    const std::string log = testing::internal::GetCapturedStderr();
    const bool fired = fail.fired();
    fail.disarm();
    if (!fired) {
      ASSERT_TRUE(answer.ok) << answer.text;
      EXPECT_EQ(answer.text, "7");
      break;
    }
    ++failed;
    EXPECT_FALSE(answer.ok) << at << ": a failed step answered success (" << log << ")";
    // Synced rows name pictures that come afterwards: only the store itself is checked here.
    expect_sound(*client.conn(), at);
    // Nothing of the bundle, and the schema (its triggers included) as it was.
    EXPECT_EQ(synced_rows(client), rows_before) << at;
    EXPECT_EQ(schema(), schema_before) << at;
    EXPECT_EQ(client.ok("get_tag_catalog", "{}").size(), 0u) << at;

    test::Answer again = client.call("apply_sync_bundle", args);
    ASSERT_TRUE(again.ok) << at << ": " << again.text;
    EXPECT_EQ(again.text, "7") << at;
    EXPECT_EQ(client.ok("get_tag_catalog", "{}").size(), 2u) << at;
    expect_sound(*client.conn(), at);
  }
  EXPECT_GT(failed, 0);
  report("sync bundle apply", failed);
}

// ---- the log's writes at the file layer ----

// SQLite's unix layer makes its writes through a table of system calls that can be replaced.
// These stand in for its writes while armed: a write to one database's log is counted, and from
// the nth on (or only the nth) fails as a failing disk does; every other write goes through.
struct LogWriteFaults {
  std::string log;  // the log's path, as /proc/self/fd shows it
  int fail_at = 0;  // 0: count only
  bool persistent = false;
  int writes = 0;
  int failed = 0;
  int64_t end = 0;   // how far the log's writes have reached
  int rewrites = 0;  // writes below that: frames written again in place
  // Which descriptors are the log's, looked up once each: a run opens its files once.
  std::map<int, bool> is_log;
};
LogWriteFaults* g_log_faults = nullptr;
sqlite3_syscall_ptr g_real_write = nullptr;
sqlite3_syscall_ptr g_real_pwrite = nullptr;
sqlite3_syscall_ptr g_real_pwrite64 = nullptr;

// True when this write is to fail.
bool log_write_fails(int fd, size_t n, int64_t offset) {
  LogWriteFaults* f = g_log_faults;
  if (f == nullptr) return false;
  auto known = f->is_log.find(fd);
  if (known == f->is_log.end()) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    known =
        f->is_log
            .emplace(fd, len > 0 && std::string_view(target, static_cast<size_t>(len)) == f->log)
            .first;
  }
  if (!known->second) return false;
  ++f->writes;
  // The log's header at its start: the log begins again from the top.
  if (offset == 0) f->end = 0;
  if (f->fail_at > 0 && (f->writes == f->fail_at || (f->persistent && f->writes > f->fail_at))) {
    ++f->failed;
    return true;
  }
  if (offset < f->end) ++f->rewrites;
  f->end = std::max(f->end, offset + static_cast<int64_t>(n));
  return false;
}

ssize_t faulty_write(int fd, const void* buf, size_t n) {
  if (log_write_fails(fd, n, ::lseek(fd, 0, SEEK_CUR))) {
    errno = EIO;
    return -1;
  }
  return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(g_real_write)(fd, buf, n);
}
ssize_t faulty_pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (log_write_fails(fd, n, offset)) {
    errno = EIO;
    return -1;
  }
  return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(g_real_pwrite)(fd, buf, n,
                                                                                       offset);
}
ssize_t faulty_pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  if (log_write_fails(fd, n, offset)) {
    errno = EIO;
    return -1;
  }
  return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(g_real_pwrite64)(
      fd, buf, n, offset);
}

// Arms the faults for as long as it lives; the unix layer's own calls come back after.
class ArmedLogWrites {
 public:
  explicit ArmedLogWrites(LogWriteFaults& faults) {
    vfs_ = sqlite3_vfs_find("unix");
    EXPECT_NE(vfs_, nullptr);
    g_real_write = vfs_->xGetSystemCall(vfs_, "write");
    g_real_pwrite = vfs_->xGetSystemCall(vfs_, "pwrite");
    g_real_pwrite64 = vfs_->xGetSystemCall(vfs_, "pwrite64");
    g_log_faults = &faults;
    EXPECT_EQ(
        vfs_->xSetSystemCall(vfs_, "write", reinterpret_cast<sqlite3_syscall_ptr>(faulty_write)),
        SQLITE_OK);
    EXPECT_EQ(
        vfs_->xSetSystemCall(vfs_, "pwrite", reinterpret_cast<sqlite3_syscall_ptr>(faulty_pwrite)),
        SQLITE_OK);
    EXPECT_EQ(vfs_->xSetSystemCall(vfs_, "pwrite64",
                                   reinterpret_cast<sqlite3_syscall_ptr>(faulty_pwrite64)),
              SQLITE_OK);
  }
  ~ArmedLogWrites() {
    for (const char* call : {"write", "pwrite", "pwrite64"})
      vfs_->xSetSystemCall(vfs_, call, nullptr);
    g_log_faults = nullptr;
  }
  ArmedLogWrites(const ArmedLogWrites&) = delete;
  ArmedLogWrites& operator=(const ArmedLogWrites&) = delete;

 private:
  sqlite3_vfs* vfs_ = nullptr;
};

// 600 rows of 1,500 bytes, two to a page (pages 4 KiB), so that changing n rows two apart
// changes n pages: a commit of n frames.
constexpr int LOG_SWEEP_ROWS = 600;
void seed_log_sweep(const fs::path& file) {
  auto conn = db::Connection::open(file.string());
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec(db::CONNECTION_SETUP_SCRIPT).ok());
  ASSERT_TRUE(
      conn->exec("CREATE TABLE t (k INTEGER PRIMARY KEY, tx INTEGER NOT NULL, v BLOB);"
                 "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                 std::to_string(LOG_SWEEP_ROWS) +
                 ") INSERT INTO t SELECT i, 0, randomblob(1500) FROM s;")
          .ok());
}

struct LogSweepCase {
  const char* name;
  // The transaction under test: it marks the rows it changes with tx = 1.
  std::string sql;
  int rows;    // the rows it marks
  int frames;  // the frames its commit writes (a spilled one writes some twice)
  bool spills;
};

// Rows k = 1, 3, 5, … : one a page.
std::string odd_rows(int n) {
  return "UPDATE t SET tx = 1, v = randomblob(1500) WHERE k % 2 = 1 AND k < " +
         std::to_string(2 * n);
}

std::vector<LogSweepCase> log_sweep_cases() {
  return {
      {"3 frames", "UPDATE t SET tx = 1, v = randomblob(1500) WHERE k IN (1, 11, 21)", 3, 3, false},
      // Just over 1 MiB of log: its commit frame ends past the log's first MiB.
      {"255 frames", odd_rows(255), 255, 255, false},
      {"300 frames", odd_rows(300), 300, 300, false},
      // A cache of ten pages spills the first update's pages to the log mid-transaction; the
      // second changes them again, so the commit writes them over in place and then rewrites the
      // checksums of every frame from the first one changed up to the commit frame.
      {"spilled",
       "PRAGMA cache_size = 10; BEGIN IMMEDIATE;"
       "UPDATE t SET tx = 1, v = randomblob(1500) WHERE k <= 200;"
       "UPDATE t SET v = randomblob(1500) WHERE k <= 200; COMMIT",
       200, 100, true},
  };
}

// The second commit after the one under test, on the same connection: three rows, tx = 2.
constexpr const char* LATER_COMMIT =
    "UPDATE t SET tx = 2, v = randomblob(1500) WHERE k IN (596, 598, 600)";

struct LogSweepRun {
  bool first_ok = false;
  bool later_ok = false;
  int first_frames = 0;  // the frames in the log once the commit under test is in
  LogWriteFaults faults;
};

// One run on a copy of the seed: the transaction under test, a checkpoint (which copies what the
// log holds into the database), then a later commit, all with the faults armed.
LogSweepRun run_log_sweep(const fs::path& seed, const fs::path& dir, const LogSweepCase& c,
                          int fail_at, bool persistent) {
  const fs::path file = dir / "a.db";
  fs::copy_file(seed, file, fs::copy_options::overwrite_existing);
  LogSweepRun run;
  run.faults.log = (fs::canonical(dir) / "a.db-wal").string();
  run.faults.fail_at = fail_at;
  run.faults.persistent = persistent;
  auto conn = db::Connection::open(file.string());
  EXPECT_TRUE(conn.ok());
  // The program's settings, but for the syncs to disk, which a write fault does not meet and
  // which would take most of the sweep's time.
  EXPECT_TRUE(
      conn->exec(std::string(db::CONNECTION_SETUP_SCRIPT) + "PRAGMA synchronous = OFF;").ok());
  // Told the log's frames after each commit (in place of the automatic checkpoint, which the
  // run does by hand).
  sqlite3_wal_hook(
      conn->raw(),
      [](void* frames, sqlite3*, const char*, int n) {
        int& first = *static_cast<int*>(frames);
        if (first == 0) first = n;
        return SQLITE_OK;
      },
      &run.first_frames);
  {
    ArmedLogWrites armed(run.faults);
    run.first_ok = conn->exec(c.sql).ok();
    if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
    (void)conn->exec("PRAGMA cache_size = -16384; PRAGMA wal_checkpoint(PASSIVE)");
    run.later_ok = conn->exec(LATER_COMMIT).ok();
    if (conn->in_transaction()) (void)conn->exec("ROLLBACK");
  }
  return run;
}

// After reopening: the seed's rows, each commit whole if it answered success and not at all if
// it failed, and a sound file.
void expect_log_sweep_outcome(const fs::path& file, const LogSweepCase& c, const LogSweepRun& run,
                              const std::string& at) {
  auto conn = db::Connection::open(file.string());
  ASSERT_TRUE(conn.ok()) << at;
  // Read step by step: a file the faults damaged fails the check's own reads.
  std::string integrity;
  auto check = conn->prepare("PRAGMA integrity_check");
  for (Result<bool> row = check.ok() ? check->step() : Result<bool>(check.error());
       row.ok() && *row; row = check->step()) {
    auto text = check->row().text(0);
    integrity += (text.ok() ? *text : std::string("?")) + ";";
  }
  EXPECT_EQ(integrity, "ok;") << at;
  const auto rows = [&](const std::string& where) -> int64_t {
    auto n = conn->query_i64("SELECT count(*) FROM t" + where);
    EXPECT_TRUE(n.ok()) << at << ": " << n.error().text();
    return n.ok() ? *n : -1;
  };
  EXPECT_EQ(rows(""), LOG_SWEEP_ROWS) << at;
  EXPECT_EQ(rows(" WHERE tx = 1"), run.first_ok ? c.rows : 0)
      << at << ": the commit under test answered " << (run.first_ok ? "success" : "an error");
  EXPECT_EQ(rows(" WHERE tx = 2"), run.later_ok ? 3 : 0)
      << at << ": the later commit answered " << (run.later_ok ? "success" : "an error");
}

TEST_P(FaultSweep, LogWritesOfACommit) {
  int failed = 0;
  for (const LogSweepCase& c : log_sweep_cases()) {
    test::TempDir dir;
    const fs::path seed = dir / "seed.db";
    seed_log_sweep(seed);
    // A run without faults: the case writes what its name says, and nothing fails.
    int writes = 0;
    {
      test::TempDir run_dir;
      LogSweepRun clean = run_log_sweep(seed, run_dir.path(), c, 0, false);
      ASSERT_TRUE(clean.first_ok && clean.later_ok) << c.name;
      if (c.spills) {
        EXPECT_GE(clean.first_frames, c.frames) << c.name;
      } else {
        EXPECT_EQ(clean.first_frames, c.frames) << c.name;
      }
      EXPECT_EQ(clean.faults.rewrites > 0, c.spills) << c.name;
      writes = clean.faults.writes;
    }
    for (int n = 1; n <= writes; ++n) {
      const std::string at = std::string(c.name) + ", write " + std::to_string(n);
      test::TempDir run_dir;
      LogSweepRun run = run_log_sweep(seed, run_dir.path(), c, n, persistent());
      ASSERT_GT(run.faults.failed, 0) << at;
      ++failed;
      EXPECT_FALSE(run.first_ok && run.later_ok) << at << ": every commit answered success";
      expect_log_sweep_outcome(run_dir / "a.db", c, run, at);
      if (HasFailure()) return;
    }
  }
  report("log writes of a commit", failed);
}

}  // namespace
}  // namespace qn

// Every step of four operations that write the library, failed: an image import (with its
// thumbnail), a migration run (from an empty database and from an older library), an export
// file write and a sync bundle apply. Each step that can fail (a SQLite write, a rollback, a
// file write, a rename, a folder's creation, a thumbnail, the clean-up after a failed step) is
// failed in turn, from the first until a run passes them all, in two ways: that step alone
// (transient faults), and every step from it on (persistent faults, as a disk that stays full:
// the clean-up fails too). After each failure the operation answered an error, the database is
// sound, no file is without its row nor a row without its file (with persistent faults, once
// the next start has removed what a failed clean-up could not), and the same operation then
// succeeds. Each operation prints how many steps it failed in each way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <string>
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
      auto pool = db::DbPool::create(file, test::quick_pool_options());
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

}  // namespace
}  // namespace qn

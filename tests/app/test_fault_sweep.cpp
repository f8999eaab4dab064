// Every step of four operations that write the library, failed one at a time: an image import
// (with its thumbnail), a migration run, an export file write and a sync bundle apply. Each
// step that can fail (a SQLite write, a file write, a rename, a thumbnail) is failed in turn,
// from the first until a run passes them all; after each failure the operation answered an
// error, the database is sound, no file is without its row nor a row without its file, and the
// same operation then succeeds. Each operation prints how many steps it failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/export_file.h"
#include "base/test_hooks.h"
#include "codec/codec.h"
#include "db/migrations.h"
#include "library/decode_gate.h"
#include "library/thumbnail_jobs.h"
#include "models/sync_local.h"
#include "support/command_client.h"
#include "support/image_fixtures.h"
#include "support/library_rows.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every step of every operation: the pattern matches each point marked as one that can fail.
constexpr std::string_view EVERY_STEP = "*";

void report(const std::string& operation, int failed) {
  std::cout << "sweep: " << operation << ": failed " << failed << " steps, all consistent"
            << std::endl;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

void expect_sound(const db::Connection& conn, const std::string& at) {
  EXPECT_EQ(test::column_texts(conn, "PRAGMA integrity_check"), std::vector<std::string>{"ok"})
      << at;
  EXPECT_TRUE(test::column_texts(conn, "PRAGMA foreign_key_check").empty()) << at;
}

// The store is sound and its files and rows match one to one: every picture and thumbnail under
// images/ and thumbnails/ is named by a row, and every path a row names is there.
void expect_consistent(test::CommandClient& client, const fs::path& data, const std::string& at) {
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
  EXPECT_EQ(files, named) << at;
}

TEST(FaultSweep, ImageImport) {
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
  for (int n = 1;; ++n) {
    const std::string at = "step " + std::to_string(n);
    std::optional<test::Answer> answer;
    int command_steps = 0;
    test_hooks::Hook fail = test_hooks::fail_nth(EVERY_STEP, n);
    {
      // The thumbnail waits for its permit until the command has answered, so the steps of
      // the two are told apart.
      std::optional<DecodePermit> a{DecodeGate::acquire()}, b{DecodeGate::acquire()};
      answer = client.call("import_source_image", args);
      command_steps = fail.passes();
    }
    thumbnail_jobs::wait_for_thumbnail_jobs();
    const bool fired = fail.fired();
    fail.disarm();
    if (!fired) {
      ASSERT_TRUE(answer->ok) << answer->text;
      ++imported;
      expect_consistent(client, data.path(), at);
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
    expect_consistent(client, data.path(), at);
    EXPECT_EQ(client.text("SELECT COUNT(*) FROM source_images"), std::to_string(imported)) << at;

    // The same import again, with nothing failed.
    test::Answer again = client.call("import_source_image", args);
    thumbnail_jobs::wait_for_thumbnail_jobs();
    ASSERT_TRUE(again.ok) << at << ": " << again.text;
    ++imported;
    expect_consistent(client, data.path(), at + ", then again");
    const std::string id = again.json()["id"];
    EXPECT_EQ(client.text("SELECT thumbnail_local_path FROM source_images WHERE id = '" + id + "'"),
              "thumbnails/" + id + "/" + id + ".jpg")
        << at;
  }
  EXPECT_GT(failed, 0);
  report("image import", failed);
}

TEST(FaultSweep, MigrationRun) {
  int failed = 0;
  for (int n = 1;; ++n) {
    const std::string at = "step " + std::to_string(n);
    test::TempDir dir;
    auto conn = db::Connection::open((dir / "quillnook.db").string());
    ASSERT_TRUE(conn.ok());
    test_hooks::Hook fail = test_hooks::fail_nth(EVERY_STEP, n);
    Status ran = db::run_migrations(*conn);
    const bool fired = fail.fired();
    fail.disarm();
    if (!fired) {
      ASSERT_TRUE(ran.ok()) << ran.error().text();
      break;
    }
    ++failed;
    EXPECT_FALSE(ran.ok()) << at << ": a failed step answered success";
    EXPECT_FALSE(conn->in_transaction()) << at;
    expect_sound(*conn, at);
    // All steps or none: the version and the tables go together.
    const auto version = *conn->query_i64("PRAGMA user_version");
    const auto tables = *conn->query_i64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
    EXPECT_TRUE((version == 0 && tables == 0) || (version == db::SCHEMA_VERSION && tables > 0))
        << at << ": version " << version << " with " << tables << " tables";

    // The next run, on a fresh connection as the next start would open, completes the schema.
    auto next = db::Connection::open((dir / "quillnook.db").string());
    ASSERT_TRUE(next.ok());
    Status again = db::run_migrations(*next);
    ASSERT_TRUE(again.ok()) << at << ": " << again.error().text();
    EXPECT_EQ(*next->query_i64("PRAGMA user_version"), db::SCHEMA_VERSION) << at;
    EXPECT_EQ(*next->query_i64("PRAGMA foreign_keys"), 1) << at;
    expect_sound(*next, at);
  }
  EXPECT_GT(failed, 0);
  report("migration run", failed);
}

TEST(FaultSweep, ExportFileWrite) {
  test::TempDir dir;
  const fs::path target = dir / "tags.csv";
  test::write_file(target, "old export\n");
  int failed = 0;
  for (int n = 1;; ++n) {
    const std::string at = "step " + std::to_string(n);
    test_hooks::Hook fail = test_hooks::fail_nth(EVERY_STEP, n);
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
    // The file it was replacing is untouched and nothing half-written is left beside it.
    EXPECT_EQ(test::read_file(target), "old export\n") << at;
    EXPECT_EQ(test::files_under(dir.path()), std::vector<std::string>{"tags.csv"}) << at;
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
  const std::string t0 = "2024-01-01 00:00:00", t1 = "2024-05-01 00:00:00";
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

TEST(FaultSweep, SyncBundleApply) {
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
    test_hooks::Hook fail = test_hooks::fail_nth(EVERY_STEP, n);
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

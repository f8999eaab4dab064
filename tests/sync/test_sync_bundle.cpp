// Applying a pulled metadata bundle: one transaction over the seven tables, newest wins per
// row, the translation ranks, the rows a check or constraint refuses skipped with their exact
// lines, and a bundle that is applied whole or not at all: a failing stamp check, a database
// failure mid-way, another writer, a process killed in the middle.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/test_hooks.h"
#include "codec/codec.h"
#include "library/tag_index/reads.h"
#include "library/tag_index/tag_index.h"
#include "repositories/prompt_chunk_repository.h"
#include "support/command_client.h"
#include "support/library_rows.h"
#include "support/test_support.h"
#include "sync/sync_bundle.h"

namespace qn {
namespace {

// The tag index follows the chunk writes, as while the app's state lives.
[[maybe_unused]] const bool following = test::follow_chunk_writes_throughout();

using nlohmann::json;
using test::rows;
using Rows = std::vector<std::vector<std::string>>;

const std::string T0 = "2024-01-01 00:00:00";
const std::string T1 = "2024-05-01 00:00:00";
const std::string T2 = "2024-06-01 00:00:00";

Persona persona(const std::string& id, const std::string& name, const std::string& stamp = T1) {
  Persona p;
  p.id = id;
  p.name = name;
  p.created_at = T0;
  p.updated_at = stamp;
  p.local_updated_at = stamp;
  return p;
}

SourceImage image(const std::string& id, const std::string& stamp = T1) {
  SourceImage i;
  i.id = id;
  i.image_local_path = "images/" + id + "/" + id + ".png";
  i.thumbnail_local_path = "thumbnails/" + id + "/" + id + ".jpg";
  i.created_at = T0;
  i.local_updated_at = stamp;
  return i;
}

PromptChunk chunk(const std::string& id, const std::string& image_id, const std::string& text,
                  const std::string& stamp = T1) {
  PromptChunk c;
  c.id = id;
  c.source_image_id = image_id;
  c.category = "SUBJECT";
  c.text_en = text;
  c.confidence = 0.5;
  c.created_at = T0;
  c.local_updated_at = stamp;
  return c;
}

PersonaSourceImageMapping mapping(const std::string& id, const std::string& persona_id,
                                  const std::string& image_id, const std::string& stamp = T1) {
  return {id, persona_id, image_id, stamp, false};
}

TemplateFolder folder(const std::string& id, const std::string& name,
                      std::optional<std::string> parent = {}, const std::string& stamp = T1) {
  return {id, std::move(parent), name, T0, stamp, stamp, false};
}

PromptTemplate template_row(const std::string& id, std::optional<std::string> folder_id,
                            const std::string& stamp = T1) {
  PromptTemplate t;
  t.id = id;
  t.title = "Portrait";
  t.tags = {{"red hat", "SUBJECT", std::nullopt}};
  t.variables = {"mood"};
  t.folder_id = std::move(folder_id);
  t.created_at = T0;
  t.updated_at = stamp;
  t.local_updated_at = stamp;
  return t;
}

struct Translation {
  std::string text;
  std::string source;
  std::string stamp;
  bool deleted = false;
  std::optional<std::string> previous_text = {};
  std::optional<std::string> previous_source = {};
};

TagTranslationBundleRow translation(const std::string& tag, const Translation& t) {
  return {tag,     "ja",     t.text, t.source, T0, t.stamp, t.previous_text, t.previous_source,
          t.stamp, t.deleted};
}

class SyncBundle : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandClient client{dir};

  Result<uint32_t> apply(const SyncBundleRows& bundle) {
    auto conn = client.conn();
    return sync_bundle::apply_sync_bundle(*conn, bundle);
  }
  // Applies and answers the count and what went to standard error.
  std::pair<uint32_t, std::string> apply_capturing(const SyncBundleRows& bundle) {
    testing::internal::CaptureStderr();
    auto applied = apply(bundle);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(applied.ok()) << applied.error().text();
    return {applied.ok() ? *applied : 0u, err};
  }
  Rows table(const std::string& sql) { return rows(*client.conn(), sql); }
  std::string text(const std::string& sql) { return client.text(sql); }
  // Every synced table, to compare a database before and after a failed call.
  Rows snapshot() {
    Rows all;
    for (const char* t : {"personas", "source_images", "prompt_chunks", "chunk_tags",
                          "persona_source_image_mappings", "template_folders", "prompt_templates",
                          "tag_translations"}) {
      if (text(std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + t + "'") == "0") {
        continue;  // a table a test dropped
      }
      for (auto& r : table(std::string("SELECT * FROM ") + t + " ORDER BY 1, 2")) {
        r.insert(r.begin(), t);
        all.push_back(std::move(r));
      }
    }
    return all;
  }
};

// A bundle holding one row of every table, each pointing at the rows before it.
SyncBundleRows one_of_each() {
  SyncBundleRows b;
  b.personas = {persona("p1", "Ann")};
  b.source_images = {image("i1")};
  b.prompt_chunks = {chunk("c1", "i1", "Red Hat, smile.")};
  b.persona_source_image_mappings = {mapping("m1", "p1", "i1")};
  b.template_folders = {folder("f1", " Portraits ")};
  b.prompt_templates = {template_row("t1", "f1")};
  b.tag_translations = {translation("red hat", {"akai boushi", "cloud", T1})};
  return b;
}

// ---------------------------------------------------------------------------------------------
// The command.

TEST_F(SyncBundle, TheCommandAppliesEveryTableOnceAndAReapplyTakesNothing) {
  const json rows = json::parse(codec::to_json_text(one_of_each()));
  EXPECT_EQ(client.ok("apply_sync_bundle", json{{"rows", rows}}.dump()), 7);
  EXPECT_EQ(table("SELECT name FROM personas"), (Rows{{"Ann"}}));
  EXPECT_EQ(table("SELECT image_local_path, thumbnail_local_path FROM source_images"),
            (Rows{{"images/i1/i1.png", "thumbnails/i1/i1.jpg"}}));
  EXPECT_EQ(table("SELECT tag_key, tag_en FROM chunk_tags ORDER BY 1"),
            (Rows{{"red hat", "Red Hat"}, {"smile", "smile"}}));
  EXPECT_EQ(table("SELECT persona_id, source_image_id FROM persona_source_image_mappings"),
            (Rows{{"p1", "i1"}}));
  // The folder rule only gates: the name is kept as it came.
  EXPECT_EQ(table("SELECT name FROM template_folders"), (Rows{{" Portraits "}}));
  EXPECT_EQ(table("SELECT folder_id, local_updated_at FROM prompt_templates"), (Rows{{"f1", T1}}));
  EXPECT_EQ(table("SELECT translated_text, source FROM tag_translations"),
            (Rows{{"akai boushi", "cloud"}}));
  EXPECT_EQ(client.ok("get_tag_catalog", "{}").size(), 2u);

  EXPECT_EQ(client.ok("apply_sync_bundle", json{{"rows", rows}}.dump()), 0);

  // A bundle from before translations were synced has no such key.
  json old = rows;
  old.erase("tagTranslations");
  old["personas"][0]["localUpdatedAt"] = T2;
  EXPECT_EQ(client.ok("apply_sync_bundle", json{{"rows", old}}.dump()), 1);
  EXPECT_EQ(client.ok("apply_sync_bundle", R"({"rows":{"personas":[],"sourceImages":[],
    "promptChunks":[],"personaSourceImageMappings":[],"templateFolders":[],"promptTemplates":[],
    "tagTranslations":[]}})"),
            0);

  json missing = rows;
  missing.erase("promptChunks");
  EXPECT_EQ(client.error("apply_sync_bundle", json{{"rows", missing}}.dump()),
            "invalid args `rows` for command `apply_sync_bundle`: missing field `promptChunks`");
  EXPECT_EQ(client.error("apply_sync_bundle", R"({"rows":{"personas":[],"personas":[]}})"),
            "invalid args `rows` for command `apply_sync_bundle`: duplicate field `personas`");
}

TEST_F(SyncBundle, TheNewestChangeWinsPerRow) {
  ASSERT_TRUE(apply(one_of_each()).ok());
  struct Case {
    std::string what;
    std::string stamp;
    uint32_t count;
    std::string name;
  };
  const Case cases[] = {
      {"an equal stamp changes nothing", T1, 0, "Ann"},
      {"an older stamp changes nothing", T0, 0, "Ann"},
      {"a newer stamp wins", T2, 1, "Anna"},
      // Text order, byte by byte, over the store's own form only: a stamp with more after it
      // is refused, whatever it would sort as.
      {"a stamp the stored one prefixes is refused", T2 + ".5", 0, "Anna"},
      {"a later second wins", "2024-06-01 00:00:01", 1, "Anna"},
  };
  for (const auto& c : cases) {
    SyncBundleRows b;
    b.personas = {persona("p1", "Anna", c.stamp)};
    testing::internal::CaptureStderr();
    EXPECT_EQ(*apply(b), c.count) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(text("SELECT name FROM personas WHERE id = 'p1'"), c.name) << c.what;
  }
  // A new persona and a newer version of the existing one count two.
  SyncBundleRows b;
  b.personas = {persona("p2", "Bo"), persona("p1", "Ann", "2025-01-01 00:00:00")};
  EXPECT_EQ(*apply(b), 2u);

  // Every keyed table: an older row changes nothing, a newer one counts.
  SyncBundleRows older = one_of_each();
  older.personas.clear();
  older.tag_translations.clear();
  SyncBundleRows newer = older;
  older.source_images[0].original_name = "older";
  older.prompt_chunks[0].text_en = "older";
  older.template_folders[0].name = "older";
  older.prompt_templates[0].title = "older";
  for (auto* r :
       {&older.source_images[0].local_updated_at, &older.prompt_chunks[0].local_updated_at,
        &older.persona_source_image_mappings[0].local_updated_at,
        &older.template_folders[0].local_updated_at, &older.prompt_templates[0].local_updated_at}) {
    *r = T0;
  }
  EXPECT_EQ(*apply(older), 0u);
  EXPECT_EQ(table("SELECT text_en FROM prompt_chunks"), (Rows{{"Red Hat, smile."}}));
  newer.source_images[0].local_updated_at = T2;
  newer.prompt_chunks[0] = chunk("c1", "i1", "blue coat", T2);
  newer.persona_source_image_mappings[0].local_updated_at = T2;
  newer.persona_source_image_mappings[0].is_deleted = true;
  newer.template_folders[0].local_updated_at = T2;
  newer.prompt_templates[0].local_updated_at = T2;
  newer.prompt_templates[0].folder_id = "no-such-folder";
  EXPECT_EQ(*apply(newer), 5u);
  EXPECT_EQ(table("SELECT tag_key FROM chunk_tags"), (Rows{{"blue coat"}}));
  EXPECT_EQ(text("SELECT is_deleted FROM persona_source_image_mappings"), "1");
  // A folder this device does not have is stored as it came.
  EXPECT_EQ(text("SELECT folder_id FROM prompt_templates"), "no-such-folder");
}

TEST_F(SyncBundle, RefusedRowsAreSkippedWithTheirLineAndTheRestApplies) {
  client.sql(
      "INSERT INTO personas (id, name, created_at, updated_at, local_updated_at) "
      "VALUES ('p0', 'Zed', '" +
      T0 + "', '" + T0 + "', '" + T0 + "')");
  SyncBundleRows b = one_of_each();
  SourceImage absolute = image("bad1");
  SourceImage dotted = image("bad2");
  SourceImage outside = image("bad3");
  absolute.image_local_path = "/etc/passwd";
  dotted.thumbnail_local_path = "thumbnails/../../x.jpg";
  outside.image_local_path = "quillnook.db";
  // Plain paths into another image's folders: deleting the row would delete that image's files.
  SourceImage others = image("bad4");
  SourceImage others_thumb = image("bad5");
  others.image_local_path = "images/i1/i1.png";
  others_thumb.thumbnail_local_path = "thumbnails/i1/i1.jpg";
  b.source_images.insert(b.source_images.begin(),
                         {absolute, dotted, outside, others, others_thumb});
  b.prompt_chunks.push_back(chunk("c9", "nowhere", "x"));
  // The same persona and image under a second id.
  b.persona_source_image_mappings.push_back(mapping("m2", "p1", "i1"));
  b.persona_source_image_mappings.push_back(mapping("m3", "p0", "i1"));
  b.template_folders.insert(
      b.template_folders.begin(),
      {folder("e", " "), folder("long", std::string(81, 'x')), folder("slash", "a/b"),
       folder("self", "Self", "self"), folder("ok80", std::string(80, 'y'))});
  b.tag_translations.push_back(translation(" ", {"x", "cloud", T1}));
  b.tag_translations.push_back(translation("hat", {"x", "cloud", T1}));
  b.tag_translations.back().language = "\t";

  auto [count, err] = apply_capturing(b);
  EXPECT_EQ(count, 9u);  // one of each, the persona p0's mapping and the 80-character folder
  EXPECT_EQ(err,
            "sync bundle: skipped a source_images row with an unsafe value (bad1)\n"
            "sync bundle: skipped a source_images row with an unsafe value (bad2)\n"
            "sync bundle: skipped source_images row bad3: invalid path: not a stored path under "
            "images/: quillnook.db\n"
            "sync bundle: skipped source_images row bad4: invalid path: not a stored path under "
            "images/bad4/: images/i1/i1.png\n"
            "sync bundle: skipped source_images row bad5: invalid path: not a stored path under "
            "thumbnails/bad5/: thumbnails/i1/i1.jpg\n"
            "sync bundle: skipped prompt_chunks row c9: database error: FOREIGN KEY constraint "
            "failed\n"
            "sync bundle: skipped persona_source_image_mappings row m2: database error: UNIQUE "
            "constraint failed: persona_source_image_mappings.persona_id, "
            "persona_source_image_mappings.source_image_id\n"
            "sync bundle: skipped a template_folders row with an unsafe value (e)\n"
            "sync bundle: skipped a template_folders row with an unsafe value (long)\n"
            "sync bundle: skipped a template_folders row with an unsafe value (slash)\n"
            "sync bundle: skipped a template_folders row with an unsafe value (self)\n");
  EXPECT_EQ(table("SELECT id FROM source_images"), (Rows{{"i1"}}));
  EXPECT_EQ(table("SELECT id FROM prompt_chunks"), (Rows{{"c1"}}));
  EXPECT_EQ(table("SELECT id FROM persona_source_image_mappings ORDER BY id"),
            (Rows{{"m1"}, {"m3"}}));
  EXPECT_EQ(table("SELECT id FROM template_folders ORDER BY id"), (Rows{{"f1"}, {"ok80"}}));
  EXPECT_EQ(text("SELECT count(*) FROM tag_translations"), "1");
}

// A chunk past the bounds a local write keeps to (another device's bug, a damaged drive) is
// skipped with its line, and the chunk already stored stays as it was.
TEST_F(SyncBundle, AChunkPastTheTextBoundsIsSkippedAndTheStoredOneStays) {
  test::TempDir fresh;
  test::CommandClient c(fresh);
  json rows = json::parse(codec::to_json_text(one_of_each()));
  ASSERT_TRUE(c.call("apply_sync_bundle", json{{"rows", rows}}.dump()).ok);
  const std::string stored = c.text("SELECT text_en FROM prompt_chunks WHERE id = 'c1'");
  rows["promptChunks"][0]["textEn"] = "a" + std::string(65536, ',');
  rows["promptChunks"][0]["localUpdatedAt"] = "2099-01-01 00:00:00";
  testing::internal::CaptureStderr();
  test::Answer applied = c.call("apply_sync_bundle", json{{"rows", rows}}.dump());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(applied.ok) << applied.text;
  EXPECT_EQ(err.substr(0, err.find('\n')),
            "sync bundle: skipped prompt_chunks row c1: invalid input: chunk text is longer than "
            "65536 characters");
  EXPECT_EQ(c.text("SELECT text_en FROM prompt_chunks WHERE id = 'c1'"), stored);
}

TEST_F(SyncBundle, ATranslationPastTheTagBoundIsSkippedNamedAndTheStoredOneStays) {
  SyncBundleRows b = one_of_each();
  ASSERT_EQ(apply_capturing(b).first, 7u);
  b.personas.clear();
  b.source_images.clear();
  b.prompt_chunks.clear();
  b.persona_source_image_mappings.clear();
  b.template_folders.clear();
  b.prompt_templates.clear();
  b.tag_translations = {translation("red hat", {std::string(5'000'000, 'a'), "manual", T2}),
                        translation(std::string(201, 'k'), {"long", "cloud", T2}),
                        translation("blue sky", {"aoi sora", "cloud", T2})};
  auto [count, err] = apply_capturing(b);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(err,
            "sync bundle: skipped translation red hat/ja: invalid input: the translation of "
            "\"red hat\" is longer than 200 characters\n"
            "sync bundle: skipped translation " +
                std::string(24, 'k') +
                "…/ja: invalid input: "
                "the tag \"" +
                std::string(24, 'k') + "…\" is longer than 200 characters\n");
  EXPECT_EQ(table("SELECT tag_en, translated_text FROM tag_translations ORDER BY 1"),
            (Rows{{"blue sky", "aoi sora"}, {"red hat", "akai boushi"}}));
}

// Synced rows come from another device or a damaged drive. A stamp not in the store's own text
// form would be stored as a number (the columns have numeric affinity) and break every later
// read of its table; the row is refused whole, by the bundle as by the single-row merges.
TEST_F(SyncBundle, ARowWhoseStampIsNotTheStoresTextIsSkippedAndEveryTableStillReads) {
  struct Field {
    const char* table;  // the bundle's key
    const char* sql_table;
    const char* id;
    const char* field;
  };
  const Field fields[] = {
      {"personas", "personas", "p1", "createdAt"},
      {"personas", "personas", "p1", "updatedAt"},
      {"personas", "personas", "p1", "localUpdatedAt"},
      {"sourceImages", "source_images", "i1", "createdAt"},
      {"sourceImages", "source_images", "i1", "localUpdatedAt"},
      {"promptChunks", "prompt_chunks", "c1", "createdAt"},
      {"promptChunks", "prompt_chunks", "c1", "localUpdatedAt"},
      {"personaSourceImageMappings", "persona_source_image_mappings", "m1", "localUpdatedAt"},
      {"templateFolders", "template_folders", "f1", "createdAt"},
      {"templateFolders", "template_folders", "f1", "updatedAt"},
      {"templateFolders", "template_folders", "f1", "localUpdatedAt"},
      {"promptTemplates", "prompt_templates", "t1", "createdAt"},
      {"promptTemplates", "prompt_templates", "t1", "updatedAt"},
      {"promptTemplates", "prompt_templates", "t1", "localUpdatedAt"},
      {"tagTranslations", "tag_translations", "red hat", "createdAt"},
      {"tagTranslations", "tag_translations", "red hat", "updatedAt"},
      {"tagTranslations", "tag_translations", "red hat", "localUpdatedAt"},
  };
  const char* values[] = {"1700000000",
                          "2024",
                          " 42 ",
                          "1.5",
                          "2024-05-01T00:00:00Z",
                          "2024-05-01 00:00:00|x",
                          "",
                          "2024-13-01 00:00:00"};
  size_t next = 0;
  for (const auto& f : fields) {
    const std::string value = values[next++ % std::size(values)];
    const std::string what = std::string(f.table) + "." + f.field + " = \"" + value + "\"";
    test::TempDir fresh;
    test::CommandClient c(fresh);
    json rows = json::parse(codec::to_json_text(one_of_each()));
    rows[f.table][0][f.field] = value;
    testing::internal::CaptureStderr();
    test::Answer applied = c.call("apply_sync_bundle", json{{"rows", rows}}.dump());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(applied.ok) << what << ": " << applied.text;
    const std::string row = std::string(f.table) == "tagTranslations"
                                ? "translation red hat/ja"
                                : std::string(f.sql_table) + " row " + f.id;
    std::string expected = "sync bundle: skipped " + row + ": invalid input: ";
    expected += f.field;
    expected += " must be a UTC time \"YYYY-MM-DD HH:MM:SS\", got \"";
    expected += value;
    expected += "\"";
    EXPECT_EQ(err.substr(0, err.find('\n')), expected) << what;
    EXPECT_EQ(c.text(std::string("SELECT count(*) FROM ") + f.sql_table), "0") << what;
    // Every reader of the synced tables still answers.
    for (const char* list :
         {"list_dirty_personas", "list_dirty_source_images", "list_dirty_prompt_chunks",
          "list_dirty_persona_source_image_mappings", "list_dirty_template_folders",
          "list_dirty_prompt_templates", "list_dirty_tag_translations"}) {
      EXPECT_TRUE(c.call(list, R"({"since":""})").ok) << what << ": " << list;
    }
  }
}

// A database written before synced stamps were checked may hold them as numbers: every reader
// takes such a number as its text, and a newer row from another device replaces it.
TEST_F(SyncBundle, AStampStoredAsANumberReadsAsItsText) {
  const json rows = json::parse(codec::to_json_text(one_of_each()));
  ASSERT_EQ(client.ok("apply_sync_bundle", json{{"rows", rows}}.dump()), 7);
  for (const char* t : {"personas", "source_images", "prompt_chunks", "template_folders",
                        "prompt_templates", "tag_translations"}) {
    client.sql(std::string("UPDATE ") + t + " SET created_at = 1700000000");
  }
  for (const char* t : {"personas", "template_folders", "prompt_templates", "tag_translations"}) {
    client.sql(std::string("UPDATE ") + t + " SET updated_at = 2024");
  }
  for (const char* t :
       {"personas", "source_images", "prompt_chunks", "persona_source_image_mappings",
        "template_folders", "prompt_templates", "tag_translations"}) {
    client.sql(std::string("UPDATE ") + t + " SET local_updated_at = 1.5");
  }
  EXPECT_EQ(text("SELECT typeof(created_at) FROM personas"), "integer");
  EXPECT_EQ(text("SELECT typeof(local_updated_at) FROM prompt_templates"), "real");

  const json personas = client.ok("list_personas");
  ASSERT_EQ(personas.size(), 1u);
  EXPECT_EQ(personas[0]["createdAt"], "1700000000");
  EXPECT_EQ(personas[0]["updatedAt"], "2024");
  EXPECT_EQ(personas[0]["localUpdatedAt"], "1.5");
  const json dirty = client.ok("list_dirty_source_images", R"({"since":""})");
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0]["createdAt"], "1700000000");
  for (const char* list :
       {"list_dirty_personas", "list_dirty_prompt_chunks",
        "list_dirty_persona_source_image_mappings", "list_dirty_template_folders",
        "list_dirty_prompt_templates", "list_dirty_tag_translations"}) {
    EXPECT_EQ(client.ok(list, R"({"since":""})").size(), 1u) << list;
  }
  EXPECT_EQ(client.ok("list_source_images", R"({"personaId":"p1"})").size(), 1u);
  EXPECT_EQ(client.ok("list_all_source_images").size(), 1u);
  EXPECT_EQ(client.ok("list_prompt_chunks", R"({"sourceImageId":"i1"})").size(), 1u);
  EXPECT_EQ(client.ok("list_template_folders").size(), 1u);
  EXPECT_EQ(client.ok("list_prompt_templates").size(), 1u);
  const json page = client.ok("search_vault_images_paginated",
                              R"({"input":{"unmappedOnly":false,"tags":[],"matchMode":"AND",)"
                              R"("subjectTypes":[],"limit":10}})");
  EXPECT_EQ(page["totalCount"], 1);
  EXPECT_EQ(page["items"][0]["createdAt"], "1700000000");
  client.ok("get_sync_local_summary",
            R"({"provider":"p","pushSince":"","scope":{"includeOriginals":true,)"
            R"("includeThumbnails":true}})");
  EXPECT_EQ(client.ok("rename_template_folder", R"({"id":"f1","name":"Renamed"})")["name"],
            "Renamed");

  // A later bundle carrying the same rows, newer, takes each of them over.
  SyncBundleRows newer = one_of_each();
  newer.personas[0].local_updated_at = T2;
  newer.source_images[0].local_updated_at = T2;
  newer.prompt_chunks[0].local_updated_at = T2;
  newer.persona_source_image_mappings[0].local_updated_at = T2;
  newer.template_folders[0].local_updated_at = T2;
  newer.prompt_templates[0].local_updated_at = T2;
  auto [count, err] = apply_capturing(newer);
  EXPECT_EQ(err, "");
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(text("SELECT local_updated_at FROM personas"), T2);
}

TEST_F(SyncBundle, AChunkWhoseTagsFailIsUndoneWithItsRow) {
  // A rule of this database refuses one tag: the chunk row that went in before its tags must
  // not stay without them.
  client.sql(
      "CREATE TRIGGER refuse_tag BEFORE INSERT ON chunk_tags WHEN NEW.tag_key = 'forbidden' "
      "BEGIN SELECT RAISE(ABORT, 'tag refused'); END");
  SyncBundleRows b = one_of_each();
  b.prompt_chunks.push_back(chunk("c2", "i1", "fine, forbidden"));
  auto [count, err] = apply_capturing(b);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(err, "sync bundle: skipped prompt_chunks row c2: database error: tag refused\n");
  EXPECT_EQ(table("SELECT id FROM prompt_chunks"), (Rows{{"c1"}}));
  EXPECT_EQ(text("SELECT count(*) FROM chunk_tags WHERE chunk_id = 'c2'"), "0");
}

TEST_F(SyncBundle, TheFullTextIndexFollowsTheAppliedChunks) {
  const std::string triggers =
      "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name";
  const Rows schema = table(triggers);
  auto matches = [&](const std::string& words) {
    return table("SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH '" + words +
                 "' ORDER BY 1");
  };
  auto index_sound = [&] {
    client.sql("INSERT INTO prompt_chunks_fts (prompt_chunks_fts) VALUES ('integrity-check')");
    return text("PRAGMA integrity_check");
  };
  ASSERT_TRUE(apply(one_of_each()).ok());

  // A newer text replaces the old one in the index, a new chunk joins it, an older row leaves
  // it alone, and a refused row (the bundle is then applied row by row) adds nothing.
  SyncBundleRows b;
  b.prompt_chunks = {chunk("c1", "i1", "blue coat", T2), chunk("c2", "i1", "green scarf"),
                     chunk("c3", "nowhere", "lost scarf"), chunk("c2", "i1", "stale", T0)};
  testing::internal::CaptureStderr();
  EXPECT_EQ(*apply(b), 2u);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(matches("hat"), Rows{});
  EXPECT_EQ(matches("coat"), (Rows{{"c1"}}));
  EXPECT_EQ(matches("scarf"), (Rows{{"c2"}}));
  EXPECT_EQ(matches("stale"), Rows{});
  EXPECT_EQ(index_sound(), "ok");
  // The schema's triggers are back as they were, so local writes keep the index.
  EXPECT_EQ(table(triggers), schema);
  client.sql("UPDATE prompt_chunks SET text_en = 'red boots' WHERE id = 'c2'");
  EXPECT_EQ(matches("boots"), (Rows{{"c2"}}));

  // A call that fails once the triggers are down (its first chunk's statement is interrupted,
  // once, so that the rollback runs) leaves them as they were.
  sqlite3* interrupted = nullptr;
  int calls = 0;
  auto merge_hook = test_hooks::on<sync_bundle::MergeStep>(
      sync_bundle::MERGE_POINT, [&](const sync_bundle::MergeStep& step) {
        if (step.table != "prompt_chunks") return;
        interrupted = step.conn.raw();
        sqlite3_progress_handler(
            interrupted, 1, [](void* n) { return (*static_cast<int*>(n))++ == 0 ? 1 : 0; }, &calls);
      });
  b.prompt_chunks = {chunk("c4", "i1", "yellow cap")};
  auto failed = apply(b);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "database error: interrupted");
  merge_hook.disarm();
  ASSERT_NE(interrupted, nullptr);
  sqlite3_progress_handler(interrupted, 0, nullptr, nullptr);
  EXPECT_EQ(table(triggers), schema);
  EXPECT_EQ(matches("cap"), Rows{});
  EXPECT_EQ(index_sound(), "ok");
}

// A merge of chunks leaves the tag-aggregate index stale: the apply builds it again before it
// answers (staged and row by row), so that the window's next tag read, on the command thread,
// finds it ready. Without an index kept for the library, the apply builds none.
TEST_F(SyncBundle, AnApplyBuildsAKeptTagIndexAgainBeforeItAnswers) {
  auto catalog = [&] {
    auto conn = client.conn();
    auto tags = tag_index::get_tag_catalog(*conn, std::nullopt);
    EXPECT_TRUE(tags.ok()) << tags.error().text();
    std::vector<std::string> keys;
    for (const auto& t : tags.ok() ? *tags : std::vector<TagCatalogEntry>{}) {
      keys.push_back(t.tag_key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  uint64_t builds = tag_index::index_builds();
  ASSERT_TRUE(apply(one_of_each()).ok());
  EXPECT_EQ(tag_index::index_builds(), builds);
  EXPECT_EQ(catalog(), (std::vector<std::string>{"red hat", "smile"}));
  EXPECT_EQ(tag_index::index_builds(), ++builds);

  SyncBundleRows staged;
  staged.prompt_chunks = {chunk("c2", "i1", "blue coat")};
  SyncBundleRows by_row = staged;  // a chunk of an image this device lacks: row by row
  by_row.prompt_chunks = {chunk("c3", "i1", "green scarf"), chunk("c4", "nowhere", "lost")};
  for (const auto* bundle : {&staged, &by_row}) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(apply(*bundle).ok());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(tag_index::index_builds(), ++builds);
  }
  EXPECT_EQ(catalog(), (std::vector<std::string>{"blue coat", "green scarf", "red hat", "smile"}));
  EXPECT_EQ(tag_index::index_builds(), builds);
}

// The staged merge answers, stores and reports what the row-by-row merge does. Each case seeds
// a fresh library, then applies its bundle twice over: as it is (merged table by table), and
// with one more chunk whose image this device lacks, which sends the whole bundle row by row.
TEST_F(SyncBundle, TheStagedMergeEqualsTheRowByRowMerge) {
  const std::string T3 = "2024-07-01 00:00:00";
  auto seeded = [](const std::string& stamp) {
    SyncBundleRows b = one_of_each();
    b.personas.push_back(persona("p2", "Bo"));
    b.source_images.push_back(image("i2"));
    b.prompt_chunks.push_back(chunk("c2", "i2", "blue coat, tall"));
    b.persona_source_image_mappings.push_back(mapping("m2", "p2", "i2"));
    for (auto* r : {&b.personas[0].local_updated_at, &b.source_images[0].local_updated_at,
                    &b.prompt_chunks[0].local_updated_at, &b.template_folders[0].local_updated_at,
                    &b.prompt_templates[0].local_updated_at}) {
      *r = stamp;
    }
    return b;
  };
  struct Case {
    std::string what;
    SyncBundleRows bundle;
    // A write from elsewhere that lands after the bundle is staged, before the merge; or only
    // after its chunks are staged.
    std::string landing{};
    bool land_after_chunks = false;
    std::string seed{};
  };
  SyncBundleRows older = seeded(T0);
  SyncBundleRows same = seeded(T1);
  SyncBundleRows newer = seeded(T2);
  newer.personas[0].name = "Anna";
  newer.prompt_chunks[0].text_en = "green scarf, Red Hat";
  newer.prompt_chunks[1].is_deleted = true;
  newer.prompt_chunks[1].local_updated_at = T2;
  older.personas[0].name = "Old";
  older.prompt_chunks[0].text_en = "old text";
  SyncBundleRows twice;
  twice.prompt_chunks = {chunk("c1", "i1", "first", T2), chunk("c1", "i1", "stale", T1),
                         chunk("c1", "i1", "last", T3), chunk("c9", "i2", "new, one"),
                         chunk("c9", "i2", "newer, one", T2)};
  twice.personas = {persona("p1", "Stale", T0), persona("p1", "Won", T2)};
  SyncBundleRows refused = newer;
  refused.personas[0].local_updated_at = "1700000000";
  refused.source_images[0].image_local_path = "/etc/passwd";
  refused.template_folders.push_back(folder("slash", "a/b"));
  refused.tag_translations.push_back(translation(" ", {"x", "cloud", T1}));
  SyncBundleRows translations;
  translations.tag_translations = {translation("red hat", {"manual", "manual", T0}),
                                   translation("smile", {"d", "dictionary", T2}),
                                   translation("tall", {"c", "cloud", T0}),
                                   translation("tall", {"c2", "cloud", T2})};
  SyncBundleRows landed = newer;
  SyncBundleRows went_back;
  went_back.prompt_chunks = {chunk("c1", "i1", "blue hat, brim", T2)};
  went_back.persona_source_image_mappings = {mapping("m1", "p1", "i1", T2)};
  const Case cases[] = {
      {"newer remote rows win", newer},
      {"older remote rows lose", older},
      {"equal stamps change nothing", same},
      {"rows repeated in one bundle: each weighed against the one before", twice},
      {"refused rows are left out with their lines", refused},
      {"translations by rank, then stamp", translations},
      {"a user write that lands before the merge is weighed as a stored row", landed,
       "UPDATE personas SET name = 'Mine', local_updated_at = '" + T3 +
           "' WHERE id = 'p1'; UPDATE prompt_chunks SET text_en = 'mine', local_updated_at = '" +
           T3 +
           "' WHERE id = 'c2'; INSERT INTO template_folders (id, name, created_at, "
           "updated_at, local_updated_at) VALUES ('f9', 'Mine', '" +
           T3 + "', '" + T3 + "', '" + T3 + "')"},
      {"a stored stamp that goes back once the chunks are staged: the merge still writes the "
       "chunk, with its tags",
       went_back, "UPDATE prompt_chunks SET local_updated_at = '" + T0 + "' WHERE id = 'c1'", true,
       "UPDATE prompt_chunks SET local_updated_at = '" + T3 + "' WHERE id = 'c1'"},
  };
  for (const auto& c : cases) {
    struct Outcome {
      uint32_t count = 0;
      std::string lines;
      Rows rows;
      bool merged_by_table = false;
    };
    auto run = [&](bool by_row) {
      test::TempDir fresh;
      test::CommandClient client_of(fresh);
      auto conn = client_of.conn();
      EXPECT_TRUE(sync_bundle::apply_sync_bundle(*conn, seeded(T1)).ok()) << c.what;
      if (!c.seed.empty()) client_of.sql(c.seed);
      auto other = db::Connection::open((fresh / "quillnook.db").string());
      SyncBundleRows b = c.bundle;
      if (by_row) b.prompt_chunks.push_back(chunk("lost", "nowhere", "x"));
      const size_t land_at = c.land_after_chunks ? b.personas.size() + b.source_images.size() +
                                                       b.prompt_chunks.size() + 1
                                                 : 1;
      size_t pauses = 0;
      auto row_hook = test_hooks::on(sync_bundle::ROW_POINT, [&] {
        if (++pauses == land_at && !c.landing.empty()) {
          EXPECT_TRUE(other->exec(c.landing).ok()) << c.what;
        }
      });
      Outcome out;
      auto merge_hook = test_hooks::on<sync_bundle::MergeStep>(
          sync_bundle::MERGE_POINT, [&](const sync_bundle::MergeStep& step) {
            out.merged_by_table = out.merged_by_table || step.table == "tag_translations";
          });
      testing::internal::CaptureStderr();
      auto applied = sync_bundle::apply_sync_bundle(*conn, b);
      out.lines = testing::internal::GetCapturedStderr();
      row_hook.disarm();
      merge_hook.disarm();
      EXPECT_TRUE(applied.ok()) << c.what << ": " << applied.error().text();
      out.count = applied.ok() ? *applied : 0;
      const std::string lost =
          "sync bundle: skipped prompt_chunks row lost: database error: "
          "FOREIGN KEY constraint failed\n";
      if (auto at = out.lines.find(lost); by_row && at != std::string::npos) {
        out.lines.erase(at, lost.size());
      }
      // A mapping's created_at is the local time of its insert.
      for (const char* t : {"personas", "source_images", "prompt_chunks", "chunk_tags",
                            "persona_source_image_mappings", "template_folders", "prompt_templates",
                            "tag_translations", "prompt_chunks_fts"}) {
        const std::string columns = std::string(t) == "persona_source_image_mappings"
                                        ? "id, persona_id, source_image_id, local_updated_at, "
                                          "is_deleted"
                                        : "*";
        for (auto& r :
             rows(*conn, "SELECT " + columns + " FROM " + std::string(t) + " ORDER BY 1, 2")) {
          r.insert(r.begin(), t);
          out.rows.push_back(std::move(r));
        }
      }
      return out;
    };
    const Outcome staged = run(false);
    const Outcome by_row = run(true);
    EXPECT_TRUE(staged.merged_by_table) << c.what;
    EXPECT_FALSE(by_row.merged_by_table) << c.what;
    EXPECT_EQ(staged.count, by_row.count) << c.what;
    EXPECT_EQ(staged.lines, by_row.lines) << c.what;
    EXPECT_EQ(staged.rows, by_row.rows) << c.what;
    if (!c.landing.empty() && !c.land_after_chunks) {
      // The user's newer rows stand.
      const Rows mine = {{"personas", "p1", "Mine"}, {"prompt_chunks", "c2", "mine"}};
      for (const auto& want : mine) {
        EXPECT_TRUE(std::any_of(staged.rows.begin(), staged.rows.end(), [&](const auto& r) {
          return r[0] == want[0] && r[1] == want[1] && (r[2] == want[2] || r[4] == want[2]);
        })) << want[0];
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Translations: no stamp check, the statement weighs sources and stamps.

TEST_F(SyncBundle, TranslationsMergeByRankThenStamp) {
  struct Case {
    std::string what;
    std::optional<Translation> stored;
    Translation incoming;
    bool taken;
  };
  const Translation manual{"te", "manual", T1};
  const Case cases[] = {
      {"a new key is inserted", std::nullopt, {"a", "dictionary", T0}, true},
      {"cloud over dictionary even when older",
       Translation{"d", "dictionary", T2},
       {"c", "cloud", T0},
       true},
      {"a live dictionary row never over cloud",
       Translation{"c", "cloud", T0},
       {"d", "dictionary", T2},
       false},
      {"two cloud rows: the newer wins", Translation{"c1", "cloud", T1}, {"c2", "cloud", T2}, true},
      {"two cloud rows: an older one loses",
       Translation{"c1", "cloud", T1},
       {"c2", "cloud", T0},
       false},
      {"two cloud rows: an equal stamp loses",
       Translation{"c1", "cloud", T1},
       {"c2", "cloud", T1},
       false},
      {"local model and dictionary rank equal",
       Translation{"l", "local_llm", T1},
       {"d", "dictionary", T2},
       true},
      {"manual over cloud even when older",
       Translation{"c", "cloud", T2},
       {"m", "manual", T0},
       true},
      {"cloud never over a live manual row", manual, {"c", "cloud", T2}, false},
      {"a newer tombstone overwrites manual", manual, {"te", "cloud", T2, true}, true},
      {"an older tombstone does not", manual, {"te", "cloud", T0, true}, false},
      {"a stored tombstone takes a newer live row",
       Translation{"x", "manual", T1, true},
       {"d", "dictionary", T2},
       true},
      {"a stored tombstone keeps against an older live row",
       Translation{"x", "cloud", T1, true},
       {"m", "manual", T0},
       false},
      {"a newer revert of the stored manual text replaces it",
       manual,
       {"auto", "cloud", T2, false, "te", "manual"},
       true},
      {"an older revert does not", manual, {"auto", "cloud", T0, false, "te", "manual"}, false},
      {"a revert of another text does not",
       manual,
       {"auto", "cloud", T2, false, "other", "manual"},
       false},
      {"a newer stored revert away from the incoming manual text stays",
       Translation{"auto", "cloud", T2, false, "te", "manual"},
       {"te", "manual", T1},
       false},
      {"an older stored revert yields to the manual text",
       Translation{"auto", "cloud", T0, false, "te", "manual"},
       {"te", "manual", T1},
       true},
  };
  for (const auto& c : cases) {
    client.sql("DELETE FROM tag_translations");
    if (c.stored) {
      SyncBundleRows seed;
      seed.tag_translations = {translation("hat", *c.stored)};
      ASSERT_EQ(*apply(seed), 1u) << c.what;
    }
    SyncBundleRows b;
    b.tag_translations = {translation("hat", c.incoming)};
    const Translation& expect = c.taken ? c.incoming : *c.stored;
    EXPECT_EQ(*apply(b), c.taken ? 1u : 0u) << c.what;
    EXPECT_EQ(table("SELECT translated_text, source, local_updated_at, is_deleted FROM "
                    "tag_translations"),
              (Rows{{expect.text, expect.source, expect.stamp, expect.deleted ? "1" : "0"}}))
        << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// All or nothing.

TEST_F(SyncBundle, AFailingStampCheckRollsBackTheWholeCall) {
  SyncBundleRows b = one_of_each();
  client.sql("DROP TABLE template_folders");
  const Rows before = snapshot();
  testing::internal::CaptureStderr();
  auto applied = apply(b);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().text(), "database error: no such table: template_folders");
  EXPECT_EQ(snapshot(), before);
  // The pool's connection is usable and outside any transaction afterwards.
  EXPECT_FALSE(client.conn()->in_transaction());
}

TEST_F(SyncBundle, ADatabaseFailureMidwayFailsTheCallInsteadOfSkippingRows) {
  const Rows before = snapshot();
  // The fourth row's statements are interrupted: not a fault of that row, so the call fails.
  int row = 0;
  auto row_hook =
      test_hooks::on<db::Connection>(sync_bundle::ROW_POINT, [&](const db::Connection& conn) {
        if (++row == 4) {
          sqlite3_progress_handler(
              conn.raw(), 1, [](void*) { return 1; }, nullptr);
        }
      });
  testing::internal::CaptureStderr();
  auto applied = apply(one_of_each());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().text(), "database error: interrupted");
  row_hook.disarm();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SyncBundle, AnotherWriterCommitsWhileRowsAreStagedButNeverGetsIntoTheMerge) {
  // Another connection commits a row between two staged rows: the library is not locked while
  // the bundle is staged. Once the merge has begun it holds the write lock to its commit, so
  // the same writer waits (here: fails at once) between the merge's tables, and every row of
  // the bundle is applied.
  auto other = db::Connection::open((dir / "quillnook.db").string());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->exec("PRAGMA busy_timeout = 0").ok());
  std::vector<std::string> staging;
  std::vector<std::string> merging;
  auto write_from_other = [&](std::vector<std::string>& attempts, const std::string& prefix) {
    auto st = other->exec(
        "INSERT INTO personas (id, name, created_at, updated_at, local_updated_at) VALUES ('" +
        prefix + std::to_string(attempts.size()) + "', 'X', '" + T2 + "', '" + T2 + "', '" + T2 +
        "')");
    attempts.push_back(st.ok() ? "committed" : st.error().text());
  };
  auto row_hook = test_hooks::on(sync_bundle::ROW_POINT, [&] { write_from_other(staging, "s"); });
  auto merge_hook =
      test_hooks::on(sync_bundle::MERGE_POINT, [&] { write_from_other(merging, "m"); });
  EXPECT_EQ(*apply(one_of_each()), 7u);
  EXPECT_EQ(staging, std::vector<std::string>(7, "committed"));
  EXPECT_EQ(merging, std::vector<std::string>(7, "database error: database is locked"));
  row_hook.disarm();
  merge_hook.disarm();
  EXPECT_EQ(text("SELECT count(*) FROM personas"), "8");

  // A writer that holds the lock when the merge starts: the apply fails whole once its busy
  // time-out passes, and nothing of the bundle is written.
  const Rows before = snapshot();
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
  auto quick = db::Connection::open((dir / "quillnook.db").string());
  ASSERT_TRUE(quick->exec("PRAGMA busy_timeout = 50").ok());
  SyncBundleRows b = one_of_each();
  b.personas[0].local_updated_at = T2;
  auto applied = sync_bundle::apply_sync_bundle(*quick, b);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().text(), "database error: database is locked");
  // The same on one of the pool's connections, as the command runs it: a lock held outside the
  // program (a database tool left in a transaction) ends the apply's wait after the busy
  // time-out too, instead of holding the sync, and every write behind it, until that writer
  // lets go.
  auto pooled = apply(b);
  ASSERT_FALSE(pooled.ok());
  EXPECT_EQ(pooled.error().text(), "database error: database is locked");
  ASSERT_TRUE(other->exec("ROLLBACK").ok());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SyncBundle, AppliesInOneProcessWaitForEachOther) {
  // The first apply is held at its first row until the second has begun; the second, on a
  // connection whose busy time-out is far shorter than the first apply, still succeeds: it
  // waits for the first in the process rather than on the database.
  test_hooks::Pause first_row(sync_bundle::ROW_POINT);
  std::thread first([&] {
    auto conn = client.conn();
    EXPECT_EQ(*sync_bundle::apply_sync_bundle(*conn, one_of_each()), 7u);
  });
  first_row.wait_reached();
  auto quick = db::Connection::open((dir / "quillnook.db").string());
  ASSERT_TRUE(quick->exec("PRAGMA busy_timeout = 20; PRAGMA foreign_keys = ON").ok());
  SyncBundleRows second;
  second.personas = {persona("p1", "Later", T2)};
  auto second_began = test_hooks::on(sync_bundle::APPLY_START_POINT, [&] { first_row.release(); });
  auto applied = sync_bundle::apply_sync_bundle(*quick, second);
  first.join();
  ASSERT_TRUE(applied.ok()) << applied.error().text();
  EXPECT_EQ(*applied, 1u);
  EXPECT_EQ(text("SELECT name FROM personas"), "Later");
}

// A user's write that meets an apply waits for its commit instead of failing on the database's
// busy time-out (5 s), however long the apply takes: a failed write can lose an analysis the
// user just paid a model for.
TEST_F(SyncBundle, AUserWriteWaitsOutALongApplyInsteadOfFailing) {
  bool holding = false;
  // The hold is timed from after the write's clock starts, so a late test thread cannot shorten
  // the wait it measures.
  std::promise<void> held;
  std::promise<void> timing;
  auto merge_hook = test_hooks::on(sync_bundle::MERGE_POINT, [&] {
    if (std::exchange(holding, true)) return;
    held.set_value();
    timing.get_future().wait();
    // Time passes with the lock held: longer than the busy time-out the write must outlast.
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
  });
  std::thread apply_thread([&] { EXPECT_EQ(*apply(one_of_each()), 7u); });
  held.get_future().wait();
  const auto t = std::chrono::steady_clock::now();
  timing.set_value();
  test::Answer wrote = client.call("set_app_setting", R"({"key":"k","value":"v"})");
  const auto waited = std::chrono::steady_clock::now() - t;
  apply_thread.join();
  EXPECT_TRUE(wrote.ok) << wrote.text;
  EXPECT_GT(waited, std::chrono::milliseconds(5000));
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'k'"), "v");
  EXPECT_EQ(text("SELECT name FROM personas"), "Ann");
}

// The window's commands while a large bundle is merged (its merge held here until enough reads
// have answered): a write every 0.3 s, each waiting for the one before, and a read every
// 20 ms, all through the command path. No call fails, the reads made while the merge holds the
// lock answer without waiting for it (the merge goes on only once they have), the writes land
// in order, and the bundle is applied whole.
TEST_F(SyncBundle, TheWindowsCommandsGoOnWhileALargeBundleIsMerged) {
  SyncBundleRows b;
  for (int i = 0; i < 300; ++i) b.source_images.push_back(image("i" + std::to_string(i)));
  for (int i = 0; i < 3000; ++i) {
    b.prompt_chunks.push_back(chunk("c" + std::to_string(i), "i" + std::to_string(i % 300),
                                    "red hat, tag " + std::to_string(i)));
  }
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> merging{false};
  std::atomic<bool> done{false};
  std::atomic<int> writes{0};
  std::atomic<int> failed{0};
  std::atomic<int> reads_while_merging{0};
  std::mutex mu;
  std::condition_variable read_done;
  constexpr int ENOUGH_READS = 6;
  auto merge_hook = test_hooks::on<sync_bundle::MergeStep>(
      sync_bundle::MERGE_POINT, [&](const sync_bundle::MergeStep& step) {
        if (step.table != "prompt_chunks") return;
        merging = true;
        // Held until the reads have answered: a read that waited for the merge never would.
        std::unique_lock lk(mu);
        read_done.wait(lk, [&] { return reads_while_merging >= ENOUGH_READS; });
      });
  std::thread apply_thread([&] {
    const json rows = json::parse(codec::to_json_text(b));
    EXPECT_EQ(client.ok("apply_sync_bundle", json{{"rows", rows}}.dump()), 3300);
    merging = false;
    done = true;
  });
  std::thread writer([&] {
    for (int i = 0; !done; ++i) {
      const auto t = Clock::now();
      if (!client.call("set_app_setting", R"({"key":"k","value":")" + std::to_string(i) + R"("})")
               .ok) {
        ++failed;
      }
      ++writes;
      std::this_thread::sleep_until(t + std::chrono::milliseconds(300));
    }
  });
  while (!done) {
    const bool during = merging;
    const bool ok = (reads_while_merging % 2 ? client.call("list_personas")
                                             : client.call("get_app_setting", R"({"key":"k"})"))
                        .ok;
    if (!ok) ++failed;
    if (during && merging) {
      std::lock_guard lk(mu);
      ++reads_while_merging;
      read_done.notify_all();
    }
    // Pacing only: the reads' order against the merge comes from the hold above.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  apply_thread.join();
  writer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_GE(reads_while_merging, ENOUGH_READS);
  EXPECT_EQ(client.ok("get_app_setting", R"({"key":"k"})"), std::to_string(writes - 1));
  EXPECT_EQ(text("SELECT count(*) FROM chunk_tags"), "6000");
}

// The child half of the next test: applies a large bundle into the database the parent names,
// announcing on the pipe the parent hands down once it is half-way, and holds there until it
// is killed.
TEST(SyncBundleChild, AppliesUntilKilled) {
  const char* db_path = std::getenv("QN_SYNC_BUNDLE_CHILD_DB");
  if (!db_path) GTEST_SKIP() << "run by SyncBundle.AProcessKilledMidApplyLeavesNoPartialRows";
  auto conn = db::Connection::open(db_path);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; "
                         "PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000")
                  .ok());
  SyncBundleRows b;
  for (int i = 0; i < 200; ++i) b.source_images.push_back(image("i" + std::to_string(i)));
  for (int i = 0; i < 2000; ++i) {
    b.prompt_chunks.push_back(chunk("c" + std::to_string(i), "i" + std::to_string(i % 200),
                                    "red hat, tag " + std::to_string(i)));
  }
  // Half-way: the images and chunks are merged, the transaction is still open.
  const char* fd_text = std::getenv("QN_SYNC_BUNDLE_CHILD_FD");
  ASSERT_NE(fd_text, nullptr);
  const int halfway_fd = std::atoi(fd_text);
  auto merge_hook = test_hooks::on<sync_bundle::MergeStep>(
      sync_bundle::MERGE_POINT, [&](const sync_bundle::MergeStep& step) {
        if (step.table != "persona_source_image_mappings") return;
        ASSERT_EQ(::write(halfway_fd, "1", 1), 1);
        std::promise<void>().get_future().wait();  // until killed
      });
  (void)sync_bundle::apply_sync_bundle(*conn, b);
  ADD_FAILURE() << "the apply finished before it was killed";
}

TEST_F(SyncBundle, AProcessKilledMidApplyLeavesNoPartialRows) {
  SyncBundleRows seed;
  seed.source_images = {image("i0", T0)};
  ASSERT_TRUE(apply(seed).ok());
  const Rows before = snapshot();
  const std::string db_path = (dir / "quillnook.db").string();
  int halfway[2];
  ASSERT_EQ(::pipe(halfway), 0);

  // Everything the child needs is made before the fork: it only calls execve.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=SyncBundleChild.AppliesUntilKilled";
  std::vector<std::string> env_text = {"QN_SYNC_BUNDLE_CHILD_DB=" + db_path,
                                       "QN_SYNC_BUNDLE_CHILD_FD=" + std::to_string(halfway[1])};
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execve(exe.c_str(), argv, envp.data());
    _exit(127);
  }
  ::close(halfway[1]);
  // One byte once the child is half-way; the end of the pipe if it ended before.
  char got = 0;
  ssize_t n;
  while ((n = ::read(halfway[0], &got, 1)) < 0 && errno == EINTR) {
  }
  ::close(halfway[0]);
  if (n != 1) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child ended early";
  }
  ASSERT_EQ(n, 1) << "the child never got half-way";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // A fresh connection recovers from the journal: the file is sound and holds what it held.
  auto fresh = db::Connection::open(db_path);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(rows(*fresh, "PRAGMA integrity_check"), (Rows{{"ok"}}));
  EXPECT_EQ(rows(*fresh, "PRAGMA foreign_key_check"), Rows{});
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace qn

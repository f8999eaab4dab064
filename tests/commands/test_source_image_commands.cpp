// The library's image, mapping and persona commands through the dispatcher, as the page and
// the devserver reach them: JSON in, JSON out, files on a real data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "app/state.h"
#include "bridge/dispatcher.h"
#include "db/migrations.h"
#include "support/chunk_fixtures.h"
#include "support/library_rows.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::add_image;
using test::exec_sql;
using test::query_text;

struct Answer {
  bool ok = false;
  json data;  // the result, or the error's text as a JSON string
  std::string raw;
  std::string error() const { return ok ? "" : data.get<std::string>(); }
};

class LibraryCommands : public ::testing::Test {
 protected:
  test::TempDir root;
  fs::path data = root / "com.quillnook.app";
  db::DbPool pool = make_pool();
  db::PooledConnection conn = std::move(pool.get().value());
  std::unique_ptr<Dispatcher> dispatcher = make_dispatcher(data.string());

  db::DbPool make_pool() {
    fs::create_directories(data);
    auto p = db::DbPool::create((data / "quillnook.db").string());
    auto c = p->get();
    EXPECT_TRUE(db::run_migrations(**c).ok());
    return std::move(p).value();
  }
  std::unique_ptr<Dispatcher> make_dispatcher(const std::string& data_dir) {
    auto d = std::make_unique<Dispatcher>(
        Shell{data_dir, (root / "cache").string(), nullptr, nullptr, nullptr, nullptr});
    d->set_state(std::make_shared<AppState>(pool, nullptr));
    return d;
  }
  const db::Connection& c() { return *conn; }

  Answer call(const std::string& name, const json& args = json::object(),
              Dispatcher* via = nullptr) {
    std::promise<Answer> answered;
    auto fut = answered.get_future();
    (via ? via : dispatcher.get())
        ->dispatch_or_reject({name, args, [&](bool ok, const std::string& t) {
                                answered.set_value({ok, json::parse(t), t});
                              }});
    return fut.get();
  }
  std::string abs(const std::string& rel) { return (data / rel).string(); }
  void touch(const std::string& rel) { test::write_file(data / rel, "pixels"); }
};

TEST_F(LibraryCommands, ImagesComeBackWithAbsolutePathsWhateverTheCommand) {
  add_image(c(), {.id = "a",
                  .created_at = "2024-01-03 00:00:00",
                  .image_local_path = "images/a/a.png",
                  .thumbnail_local_path = "thumbnails/a/a.jpg"});
  add_image(c(), {.id = "abs",
                  .created_at = "2024-01-02 00:00:00",
                  .image_local_path = "/elsewhere/photo.png"});
  // A relative path that breaks the rule names no file under the data folder.
  add_image(c(), {.id = "bad",
                  .created_at = "2024-01-01 00:00:00",
                  .image_local_path = "../quillnook.db",
                  .thumbnail_local_path = "thumbnails/../../x.jpg"});
  test::add_persona(c(), "p", "P");
  for (const auto* id : {"a", "abs", "bad"}) test::insert_mapping(c(), "p", id);
  const json expect_paths = {
      {"a", {abs("images/a/a.png"), abs("thumbnails/a/a.jpg")}},
      {"abs", {"/elsewhere/photo.png", nullptr}},
      {"bad", {"../quillnook.db", "thumbnails/../../x.jpg"}},
  };
  auto check = [&](const json& image, const char* what) {
    std::string id = image.at("id");
    EXPECT_EQ(image.at("imageLocalPath"), expect_paths.at(id)[0]) << what << " " << id;
    EXPECT_EQ(image.at("thumbnailLocalPath"), expect_paths.at(id)[1]) << what << " " << id;
  };
  for (auto [name, args] : std::vector<std::pair<const char*, json>>{
           {"list_source_images", {{"personaId", "p"}}},
           {"list_all_source_images", json::object()},
       }) {
    auto r = call(name, args);
    ASSERT_TRUE(r.ok) << r.error();
    ASSERT_EQ(r.data.size(), 3u) << name;
    for (const auto& image : r.data) check(image, name);
  }
  auto page = call("search_vault_images_paginated", {{"input",
                                                      {{"unmappedOnly", false},
                                                       {"tags", json::array()},
                                                       {"matchMode", "AND"},
                                                       {"subjectTypes", json::array()},
                                                       {"limit", 10}}}});
  ASSERT_TRUE(page.ok) << page.error();
  EXPECT_EQ(page.data.at("totalCount"), 3);
  for (const auto& image : page.data.at("items")) check(image, "search");
  for (const auto* id : {"a", "abs", "bad"}) {
    check(call("get_source_image", {{"id", id}}).data, "get");
    check(call("update_source_image", {{"id", id}, {"originalName", "n.png"}}).data, "update");
    check(call("update_source_image_subject_type",
               {{"id", id}, {"subjectType", "DIGITAL_3D"}, {"source", "manual"}})
              .data,
          "subject type");
  }
  ASSERT_TRUE(
      call("detach_persona_source_image_mapping", {{"personaId", "p"}, {"sourceImageId", "a"}}).ok);
  auto inbox = call("list_unmapped_source_images");
  ASSERT_EQ(inbox.data.size(), 1u);
  check(inbox.data[0], "inbox");
}

TEST_F(LibraryCommands, AnUnknownDataFolderFailsBeforeTheDatabase) {
  add_image(c(), {.id = "a"});
  auto blind = make_dispatcher("");
  const std::string text = "invalid path: unknown path: could not resolve the app data directory";
  for (auto [name, args] : std::vector<std::pair<const char*, json>>{
           {"list_source_images", {{"personaId", "p"}}},
           {"get_source_image", {{"id", "a"}}},
           {"update_source_image", {{"id", "a"}, {"originalName", "x"}}},
           {"update_source_image_subject_type", {{"id", "a"}, {"source", "manual"}}},
           {"delete_source_image", {{"id", "a"}}},
           {"list_all_source_images", json::object()},
           {"list_unmapped_source_images", json::object()},
           {"search_vault_images_paginated",
            {{"input",
              {{"unmappedOnly", false},
               {"tags", json::array()},
               {"matchMode", "AND"},
               {"subjectTypes", json::array()},
               {"limit", 1}}}}},
       }) {
    EXPECT_EQ(call(name, args, blind.get()).error(), text) << name;
  }
  EXPECT_EQ(query_text(c(), "SELECT original_name IS NULL AND is_deleted = 0 FROM source_images"),
            "1");
}

TEST_F(LibraryCommands, SingleImageReadsAndWrites) {
  add_image(c(), {.id = "a", .original_name = "old.png"});
  add_image(c(), {.id = "gone", .is_deleted = true});
  exec_sql(c(),
           "UPDATE source_images SET metadata = '{\"note\":1}', subject_type = "
           "'PHOTO_PERSON', subject_type_source = 'manual' WHERE id = 'a'");
  EXPECT_TRUE(call("get_source_image", {{"id", "nope"}}).data.is_null());
  EXPECT_TRUE(call("get_source_image", {{"id", "gone"}}).data.is_null());

  auto renamed = call("update_source_image",
                      {{"id", "a"}, {"originalName", "new.png"}, {"metadata", nullptr}});
  EXPECT_EQ(renamed.data.at("originalName"), "new.png");
  EXPECT_EQ(renamed.data.at("metadata"), "{\"note\":1}");
  EXPECT_EQ(call("update_source_image", {{"id", "gone"}}).error(),
            "not found: source_image gone not found");

  auto model = call("update_source_image_subject_type",
                    {{"id", "a"}, {"subjectType", "SCENERY_ARCH"}, {"source", "model"}});
  EXPECT_EQ(model.data.at("subjectType"), "PHOTO_PERSON");
  EXPECT_EQ(model.data.at("subjectTypeSource"), "manual");
  auto cleared = call("update_source_image_subject_type",
                      {{"id", "a"}, {"subjectType", nullptr}, {"source", "manual"}});
  EXPECT_TRUE(cleared.data.at("subjectType").is_null());
  EXPECT_EQ(
      call("update_source_image_subject_type", {{"id", "nope"}, {"source", "manual"}}).error(),
      "not found: source_image nope not found");
}

class ImageDelete : public LibraryCommands {
 protected:
  void SetUp() override {
    add_image(c(), {.id = "a",
                    .image_local_path = "images/a/a.png",
                    .thumbnail_local_path = "thumbnails/a/a.jpg"});
    touch("images/a/a.png");
    touch("thumbnails/a/a.jpg");
    test::add_chunk(c(), "a", "long hair, soft light", "2024-01-01 00:00:10", false, "c1");
    test::add_chunk(c(), "a", "studio", "2024-01-01 00:00:10", false, "c2");
    test::add_persona(c(), "p", "Ada");
    test::add_persona(c(), "q", "Bea");
    test::insert_mapping(c(), "p", "a");
    test::insert_mapping(c(), "q", "a");
  }
  // Everything the delete touches, as text.
  std::string state() {
    std::string out;
    for (const auto* sql :
         {"SELECT id, is_deleted, local_updated_at FROM source_images",
          "SELECT id, is_deleted, local_updated_at FROM prompt_chunks ORDER BY id",
          "SELECT chunk_id, tag_key FROM chunk_tags ORDER BY 1, 2",
          "SELECT id, is_deleted, local_updated_at FROM persona_source_image_mappings "
          "ORDER BY id"}) {
      for (const auto& row : test::rows(c(), sql)) {
        for (const auto& v : row) out += v + "|";
        out += "\n";
      }
    }
    for (const auto* f : {"images/a/a.png", "thumbnails/a/a.jpg"}) {
      out += std::string(f) + (fs::exists(data / f) ? " present\n" : " missing\n");
    }
    return out;
  }
};

TEST_F(ImageDelete, TakesTheImageItsMappingsChunksTagsAndFiles) {
  auto r = call("delete_source_image", {{"id", "a"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(r.data.is_null());
  EXPECT_EQ(query_text(c(), "SELECT is_deleted FROM source_images"), "1");
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM prompt_chunks WHERE is_deleted = 1"), "2");
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM chunk_tags"), "0");
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM prompt_chunks_fts"),
            "2");  // tombstones keep theirs
  EXPECT_EQ(
      query_text(c(), "SELECT count(*) FROM persona_source_image_mappings WHERE is_deleted = 1"),
      "2");
  EXPECT_TRUE(call("get_source_image", {{"id", "a"}}).data.is_null());
  EXPECT_FALSE(fs::exists(data / "images/a/a.png"));
  EXPECT_FALSE(fs::exists(data / "thumbnails/a/a.jpg"));
  EXPECT_TRUE(fs::is_directory(data / "images/a"));

  // Again: null, a new stamp, and no file touched.
  touch("images/a/a.png");
  exec_sql(c(), "UPDATE source_images SET local_updated_at = '2000-01-01 00:00:00'");
  EXPECT_TRUE(call("delete_source_image", {{"id", "a"}}).data.is_null());
  EXPECT_NE(query_text(c(), "SELECT local_updated_at FROM source_images"), "2000-01-01 00:00:00");
  EXPECT_TRUE(fs::exists(data / "images/a/a.png"));
  EXPECT_TRUE(call("delete_source_image", {{"id", "never"}}).ok);
}

TEST_F(ImageDelete, MissingFilesDoNotFailIt) {
  fs::remove(data / "images/a/a.png");
  fs::remove(data / "thumbnails/a/a.jpg");
  auto r = call("delete_source_image", {{"id", "a"}});
  EXPECT_TRUE(r.ok) << r.error();
  EXPECT_EQ(query_text(c(), "SELECT is_deleted FROM source_images"), "1");
}

TEST_F(ImageDelete, AFailingStepChangesNothingAtAll) {
  const std::string before = state();
  for (const auto* trigger :
       {"BEFORE UPDATE ON persona_source_image_mappings", "BEFORE DELETE ON chunk_tags",
        "BEFORE UPDATE ON prompt_chunks", "BEFORE UPDATE ON source_images"}) {
    exec_sql(c(), std::string("CREATE TRIGGER fail ") + trigger +
                      " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto r = call("delete_source_image", {{"id", "a"}});
    EXPECT_EQ(r.error(), "database error: injected") << trigger;
    EXPECT_EQ(state(), before) << trigger;
    exec_sql(c(), "DROP TRIGGER fail");
  }
}

TEST_F(ImageDelete, NeverRemovesAFileOutsideTheImageFolders) {
  test::write_file(root / "outside.png", "keep");
  test::write_file(data / "notes.txt", "keep");
  const std::string stored[] = {(root / "outside.png").string(), "../outside.png",
                                (data / "notes.txt").string(), (data / "quillnook.db").string()};
  int n = 0;
  for (const auto& path : stored) {
    std::string id = "x" + std::to_string(++n);
    add_image(c(), {.id = id, .image_local_path = path, .thumbnail_local_path = path});
    EXPECT_TRUE(call("delete_source_image", {{"id", id}}).ok) << path;
  }
  EXPECT_EQ(test::read_file(root / "outside.png"), "keep");
  EXPECT_EQ(test::read_file(data / "notes.txt"), "keep");
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM source_images WHERE is_deleted = 1"), "4");
}

TEST_F(ImageDelete, ImpactNamesLivePersonasAndCountsLiveChunks) {
  test::add_persona(c(), "gone", "Old", /*is_deleted=*/true);
  test::add_persona(c(), "twin", "Ada");
  test::add_persona(c(), "off", "Detached");
  test::insert_mapping(c(), "gone", "a");
  test::insert_mapping(c(), "twin", "a");
  test::insert_mapping(c(), "off", "a", /*detached=*/true);
  test::add_chunk(c(), "a", "old", "2024-01-01 00:00:10", /*is_deleted=*/true);
  auto r = call("get_source_image_delete_impact", {{"sourceImageId", "a"}});
  ASSERT_TRUE(r.ok) << r.error();
  auto names = r.data.at("mappedPersonaNames").get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Ada", "Bea"}));
  EXPECT_EQ(r.data.at("chunkCount"), 2);
  EXPECT_EQ(r.raw.rfind("{\"mappedPersonaNames\":[", 0), 0u) << r.raw;
  auto none = call("get_source_image_delete_impact", {{"sourceImageId", "nope"}});
  EXPECT_EQ(none.data, (json{{"mappedPersonaNames", json::array()}, {"chunkCount", 0}}));
}

TEST_F(LibraryCommands, MappingsAttachIdempotentlyAndDetachOnce) {
  add_image(c(), {.id = "a"});
  test::add_persona(c(), "p", "P");
  auto first =
      call("create_persona_source_image_mapping", {{"personaId", "p"}, {"sourceImageId", "a"}});
  ASSERT_TRUE(first.ok) << first.error();
  auto again =
      call("create_persona_source_image_mapping", {{"personaId", "p"}, {"sourceImageId", "a"}});
  EXPECT_EQ(again.data.at("id"), first.data.at("id"));
  EXPECT_EQ(
      call("list_persona_source_image_mappings_by_image", {{"sourceImageId", "a"}}).data.size(),
      1u);
  EXPECT_EQ(call("list_all_persona_source_image_mappings").data.size(), 1u);
  EXPECT_TRUE(
      call("detach_persona_source_image_mapping", {{"personaId", "p"}, {"sourceImageId", "a"}})
          .data.is_null());
  EXPECT_EQ(
      call("detach_persona_source_image_mapping", {{"personaId", "p"}, {"sourceImageId", "a"}})
          .error(),
      "not found: no active mapping between persona p and source_image a");
  EXPECT_EQ(call("list_all_persona_source_image_mappings").data, json::array());
  EXPECT_EQ(call("list_unmapped_source_images").data.size(), 1u);
}

TEST_F(LibraryCommands, PersonasThroughTheirCommands) {
  auto made = call(
      "create_persona",
      {{"name", "Ada"}, {"targetCategories", {" subject", "hair_style"}}, {"icon", " Camera "}});
  ASSERT_TRUE(made.ok) << made.error();
  EXPECT_EQ(made.data.at("targetCategories"), (json{"SUBJECT", "HAIR_STYLE"}));
  EXPECT_EQ(made.data.at("icon"), "camera");
  EXPECT_TRUE(made.data.at("description").is_null());
  const std::string id = made.data.at("id");
  auto bare = call("create_persona", {{"name", "Bea"}});
  EXPECT_EQ(bare.data.at("icon"), "user");
  EXPECT_TRUE(bare.data.at("targetCategories").is_null());

  auto updated = call("update_persona",
                      {{"id", id}, {"description", "muse"}, {"targetCategories", json::array()}});
  EXPECT_EQ(updated.data.at("name"), "Ada");
  EXPECT_EQ(updated.data.at("description"), "muse");
  EXPECT_TRUE(updated.data.at("targetCategories").is_null());
  EXPECT_EQ(call("list_personas").data.size(), 2u);

  add_image(c(), {.id = "a"});
  ASSERT_TRUE(
      call("create_persona_source_image_mapping", {{"personaId", id}, {"sourceImageId", "a"}}).ok);
  EXPECT_TRUE(call("delete_persona", {{"id", id}}).data.is_null());
  EXPECT_EQ(call("list_personas").data.size(), 1u);
  EXPECT_EQ(call("update_persona", {{"id", id}, {"name", "X"}}).error(),
            "not found: persona " + id + " not found");
  EXPECT_EQ(call("list_unmapped_source_images").data.size(), 1u);
  EXPECT_TRUE(call("delete_persona", {{"id", "never"}}).ok);
}

TEST_F(LibraryCommands, AMalformedCursorAnswersItsText) {
  auto r = call("search_vault_images_paginated", {{"input",
                                                   {{"unmappedOnly", false},
                                                    {"tags", json::array()},
                                                    {"matchMode", "AND"},
                                                    {"subjectTypes", json::array()},
                                                    {"limit", 5},
                                                    {"cursor", "no bar"}}}});
  EXPECT_EQ(r.error(), "invalid input: malformed vault search cursor: no bar");
}

}  // namespace
}  // namespace qn

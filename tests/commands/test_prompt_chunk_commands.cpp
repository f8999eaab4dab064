// The chunk commands through the dispatcher, as the page calls them: JSON in, JSON or the
// AppError text out, and what each call leaves in the database.
#include <gtest/gtest.h>

#include <future>

#include "app/state.h"
#include "bridge/dispatcher.h"
#include "support/chunk_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {

using nlohmann::json;
using test::chunk_index_faults;
using test::exec_sql;
using test::query_text;

// One finished command. `error()` gives "<ok>" for a call that succeeded, so a test that expects a
// failure shows a plain mismatch instead of throwing on a value that is no string.
struct Answer {
  bool ok = false;
  json value;  // the result, or the error text as a JSON string
  std::string error() const { return ok ? "<ok>" : value.get<std::string>(); }
};

class ChunkCommands : public ::testing::Test {
 protected:
  // Declaration order matters from here on: members are destroyed in reverse, so the connection
  // goes back before its pool ends, and the folder goes last. `c` must follow `conn`, which it
  // refers to.
  test::TempDir dir;
  Dispatcher dispatcher{Shell{dir.str(), dir.str() + "/cache", nullptr, nullptr, nullptr, nullptr}};
  db::DbPool pool = test::migrated_pool(dir);
  // The tests' own connection, used to seed rows and to read what a command left in the tables
  // without going through another command.
  db::PooledConnection conn = std::move(pool.get()).value();
  const db::Connection& c = *conn;

  // The state is set before any test body calls a command. The two images must exist because the
  // foreign key refuses a chunk whose image has no row.
  void SetUp() override {
    dispatcher.set_state(std::make_shared<AppState>(pool, nullptr));
    test::insert_image(c, {"img-a"});
    test::insert_image(c, {"img-b"});
  }

  // Sends one command and blocks until its callback has run, so the SQL a test runs next sees the
  // finished call. The callback holds `p` by reference, which is sound because `get()` does not
  // return before the answer is set. Error texts arrive as JSON too, so both outcomes go through
  // the same parse.
  Answer call(const std::string& name, const json& args) {
    std::promise<Answer> p;
    EXPECT_TRUE(dispatcher.dispatch({name, args, [&](bool ok, const std::string& text) {
                                       p.set_value({ok, json::parse(text)});
                                     }}));
    return p.get_future().get();
  }
  json ok(const std::string& name, const json& args) {
    auto a = call(name, args);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return void and cannot be used in a
    // function that returns a value. After a failure the caller gets the error text as its value.
    EXPECT_TRUE(a.ok) << name << ": " << a.error();
    return a.value;
  }
  static std::vector<std::string> ids(const json& chunks) {
    std::vector<std::string> out;
    for (const auto& ch : chunks) out.push_back(ch.at("id").get<std::string>());
    return out;
  }
  // Every chunk row as "id text deleted stamp", to show that a failed call changed nothing.
  std::string snapshot() {
    // Tombstones are included, so an undone soft delete shows as well as an undone insert. The
    // inner ORDER BY feeds the rows by id, which makes two snapshots comparable as plain strings.
    return query_text(c,
                      "SELECT group_concat(id || ' ' || text_en || ' ' || is_deleted || ' ' || "
                      "local_updated_at, ';') FROM (SELECT * FROM prompt_chunks ORDER BY id)");
  }
  // Backdates every row, tombstones too. A stamp written afterwards then differs from the old one
  // even when both writes fall in the same second.
  void age_all() {
    exec_sql(c, "UPDATE prompt_chunks SET local_updated_at = '2000-01-01 00:00:00'");
  }
};

// Builds one chunk in the field names the commands read. A braced list of such objects becomes a
// JSON array, but empty braces do not, which is why the tests spell out `json::array()` for an
// empty list.
json chunk(const std::string& category, const std::string& text, double confidence = 0.8) {
  return {{"category", category}, {"textEn", text}, {"confidence", confidence}};
}

TEST_F(ChunkCommands, SaveReplacesTheImagesChunksAndAnswersTheNewOnesInOrder) {
  auto first = ok(
      "save_prompt_chunks",
      {{"sourceImageId", "img-a"}, {"chunks", {chunk("SUBJECT", "cat"), chunk("STYLE", "oil")}}});
  ASSERT_EQ(first.size(), 2u);
  age_all();
  auto second = ok("save_prompt_chunks",
                   {{"sourceImageId", "img-a"},
                    {"chunks",
                     {chunk("SUBJECT", "Dog, dog"), chunk("LIGHTING_COLOR", "soft light"),
                      chunk("COMPOSITION", "close-up")}}});
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].at("textEn"), "Dog, dog");
  EXPECT_EQ(second[1].at("category"), "LIGHTING_COLOR");
  EXPECT_EQ(second[2].at("confidence"), 0.8);
  // Fresh ids show that the SUBJECT chunk was replaced by a new row, not edited in place.
  for (const auto& ch : second) {
    EXPECT_EQ(ch.at("sourceImageId"), "img-a");
    EXPECT_EQ(ch.at("isDeleted"), false);
    EXPECT_NE(ch.at("id"), first[0].at("id"));
    EXPECT_NE(ch.at("id"), first[1].at("id"));
  }
  // The old two are tombstones of this save, without tag rows.
  for (const auto& old : first) {
    std::string id = old.at("id");
    EXPECT_EQ(query_text(c, "SELECT is_deleted FROM prompt_chunks WHERE id = ?1", {id}), "1");
    // `age_all` ran between the two saves, so a stamp other than the backdated one can only come
    // from the second save.
    EXPECT_NE(query_text(c, "SELECT local_updated_at FROM prompt_chunks WHERE id = ?1", {id}),
              "2000-01-01 00:00:00");
  }
  EXPECT_EQ(ok("list_prompt_chunks", {{"sourceImageId", "img-a"}}), second);
  // One row each for "soft light" and "close-up", and one for "Dog, dog", whose two parts differ
  // only in case. With the old chunks' tag rows gone that makes 3.
  EXPECT_EQ(query_text(c, "SELECT count(*) FROM chunk_tags"), "3");

  // An empty list is a valid save: it clears the image instead of being ignored or refused.
  EXPECT_EQ(ok("save_prompt_chunks", {{"sourceImageId", "img-a"}, {"chunks", json::array()}}),
            json::array());
  EXPECT_EQ(query_text(c, "SELECT count(*) FROM prompt_chunks WHERE is_deleted = 0"), "0");
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(ChunkCommands, SaveOnAMissingImageRollsBackItsSoftDeletes) {
  // Chunks whose image row is gone (written with foreign keys off): the save soft-deletes them,
  // then fails on the key of its first new chunk, and the rollback brings them back.
  test::insert_image(c, {"img-gone"});
  ok("save_prompt_chunks", {{"sourceImageId", "img-gone"}, {"chunks", {chunk("SUBJECT", "cat")}}});
  ASSERT_TRUE(c.exec("PRAGMA foreign_keys = OFF; DELETE FROM source_images WHERE id = 'img-gone';"
                     "PRAGMA foreign_keys = ON;")
                  .ok());
  const std::string before = snapshot();

  auto a = call("save_prompt_chunks",
                {{"sourceImageId", "img-gone"}, {"chunks", {chunk("SUBJECT", "dog")}}});
  EXPECT_EQ(a.error(), "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(ok("list_prompt_chunks", {{"sourceImageId", "img-gone"}}).size(), 1u);

  auto b = call("create_prompt_chunk",
                {{"sourceImageId", "no-such-image"}, {"input", chunk("CUSTOM", "x")}});
  EXPECT_EQ(b.error(), "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(ChunkCommands, AnArgumentThatDoesNotDecodeStopsTheSaveBeforeAnyWrite) {
  ok("save_prompt_chunks", {{"sourceImageId", "img-a"}, {"chunks", {chunk("SUBJECT", "cat")}}});
  const std::string before = snapshot();
  // The first chunk is sound and only the second lacks `confidence`. The old chunk staying live
  // shows that the whole list is decoded before the first write.
  auto a = call("save_prompt_chunks",
                {{"sourceImageId", "img-a"},
                 {"chunks", {chunk("SUBJECT", "dog"), {{"category", "X"}, {"textEn", "y"}}}}});
  EXPECT_EQ(a.error(),
            "invalid args `chunks` for command `save_prompt_chunks`: missing field `confidence`");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ChunkCommands, EveryChunkWriteRefusesAnOverLongTagOrTextAndChangesNothing) {
  auto saved =
      ok("save_prompt_chunks", {{"sourceImageId", "img-a"}, {"chunks", {chunk("SUBJECT", "cat")}}});
  const std::string id = saved[0].at("id");
  const std::string before = snapshot();
  // Counted in characters, not bytes: 200 two-byte letters make a tag that fits.
  std::string longest_tag;
  // "é" takes two bytes in UTF-8, so this tag is 200 characters but 400 bytes; a limit counted in
  // bytes would refuse it. The "x" below makes 201 characters, the shortest tag that is too long.
  for (int i = 0; i < 200; ++i) longest_tag += "é";
  const std::string long_tag = longest_tag + "x";
  // 65537 characters, one over the limit. The commas only separate, so the sole tag is "a" and the
  // text limit is the one that must answer.
  const std::string long_text = "a" + std::string(65536, ',');
  // `substr` counts bytes: 48 of them are 24 whole letters, so the expected quote does not end in
  // half a character.
  const std::string tag_error =
      "invalid input: the tag \"" + longest_tag.substr(0, 48) + "…\" is longer than 200 characters";
  const std::string text_error = "invalid input: chunk text is longer than 65536 characters";
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Inside this loop `c` is the case and hides the fixture's connection; `snapshot()` is a member
  // function and still reads through the connection. In the first case a sound chunk precedes the
  // bad one, so a save that had kept the first would show.
  for (const Case& c : {
           Case{"save_prompt_chunks",
                {{"sourceImageId", "img-a"},
                 {"chunks", {chunk("SUBJECT", "dog"), chunk("STYLE", "ink, " + long_tag)}}},
                tag_error},
           Case{"save_prompt_chunks",
                {{"sourceImageId", "img-a"}, {"chunks", {chunk("SUBJECT", long_text)}}},
                text_error},
           Case{"append_prompt_chunks",
                {{"sourceImageId", "img-a"},
                 {"updates", {{{"id", id}, {"textEn", "cat, " + long_tag}}}},
                 {"creates", json::array()}},
                tag_error},
           Case{"append_prompt_chunks",
                {{"sourceImageId", "img-a"},
                 {"updates", json::array()},
                 {"creates", {chunk("STYLE", long_text)}}},
                text_error},
           Case{"create_prompt_chunk",
                {{"sourceImageId", "img-a"}, {"input", chunk("CUSTOM", long_tag)}},
                tag_error},
           Case{"update_prompt_chunk", {{"id", id}, {"textEn", long_text}}, text_error},
       }) {
    EXPECT_EQ(call(c.command, c.args).error(), c.error) << c.command;
    EXPECT_EQ(snapshot(), before) << c.command;
  }
  // Exactly 200 characters is still allowed, and the limit applies to each tag, not to the text
  // around it.
  auto fits = ok("update_prompt_chunk", {{"id", id}, {"textEn", "cat, " + longest_tag}});
  EXPECT_EQ(fits.at("textEn"), "cat, " + longest_tag);
}

TEST_F(ChunkCommands, AppendWithAForeignChunkRollsEverythingBack) {
  auto mine = ok(
      "save_prompt_chunks",
      {{"sourceImageId", "img-a"}, {"chunks", {chunk("SUBJECT", "cat"), chunk("STYLE", "ink")}}});
  auto theirs =
      ok("save_prompt_chunks", {{"sourceImageId", "img-b"}, {"chunks", {chunk("SUBJECT", "dog")}}});
  const std::string foreign = theirs[0].at("id");
  const std::string before = snapshot();

  // The image's own chunk comes first in the updates, so its change has to be undone, text and
  // tags alike, when the second id turns out to belong to img-b.
  auto a = call("append_prompt_chunks", {{"sourceImageId", "img-a"},
                                         {"updates",
                                          {{{"id", mine[0].at("id")}, {"textEn", "cat, tabby"}},
                                           {{"id", foreign}, {"textEn", "dog, puppy"}}}},
                                         {"creates", {chunk("LIGHTING_COLOR", "rim light")}}});
  EXPECT_EQ(a.error(), "not found: prompt_chunk " + foreign + " not found on source image img-a");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});

  // Nothing to merge: the image's chunks as they are.
  EXPECT_EQ(
      ok("append_prompt_chunks",
         {{"sourceImageId", "img-a"}, {"updates", json::array()}, {"creates", json::array()}}),
      mine);

  // The same request without the foreign id goes through. The updated chunk keeps its place, the
  // untouched one is equal in every field including its stamp, and the created one comes last.
  auto merged = ok("append_prompt_chunks",
                   {{"sourceImageId", "img-a"},
                    {"updates", {{{"id", mine[0].at("id")}, {"textEn", "cat, tabby"}}}},
                    {"creates", {chunk("LIGHTING_COLOR", "rim light")}}});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].at("textEn"), "cat, tabby");
  EXPECT_EQ(merged[1], mine[1]);
  EXPECT_EQ(merged[2].at("textEn"), "rim light");
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(ChunkCommands, CreateAddsOneChunkAndLeavesTheOthers) {
  auto saved =
      ok("save_prompt_chunks", {{"sourceImageId", "img-a"}, {"chunks", {chunk("SUBJECT", "cat")}}});
  // The inspector's empty custom chunk; an integer confidence is read as a number.
  auto custom = ok("create_prompt_chunk",
                   {{"sourceImageId", "img-a"},
                    {"input", {{"category", "CUSTOM"}, {"textEn", ""}, {"confidence", 1}}}});
  EXPECT_EQ(custom.at("category"), "CUSTOM");
  EXPECT_EQ(custom.at("confidence"), 1.0);
  // An empty text is stored as a chunk but yields no tag, not one empty tag.
  EXPECT_EQ(test::tag_rows(c, custom.at("id")).size(), 0u);
  EXPECT_EQ(ids(ok("list_prompt_chunks", {{"sourceImageId", "img-a"}})),
            (std::vector<std::string>{saved[0].at("id"), custom.at("id")}));
}

TEST_F(ChunkCommands, UpdateChangesTextAndStampOnlyAndRefusesATombstone) {
  auto saved = ok("save_prompt_chunks",
                  {{"sourceImageId", "img-a"}, {"chunks", {chunk("SUBJECT", "cat", 0.5)}}})[0];
  age_all();
  auto up = ok("update_prompt_chunk", {{"id", saved.at("id")}, {"textEn", "Cat, tabby"}});
  EXPECT_EQ(up.at("textEn"), "Cat, tabby");
  EXPECT_NE(up.at("localUpdatedAt"), "2000-01-01 00:00:00");
  for (const char* same : {"id", "sourceImageId", "category", "confidence", "createdAt"}) {
    EXPECT_EQ(up.at(same), saved.at(same)) << same;
  }

  // A save replaced the image's chunks while the inspector was editing the old one.
  ok("save_prompt_chunks", {{"sourceImageId", "img-a"}, {"chunks", {chunk("SUBJECT", "dog")}}});
  // Backdated again so that a refused update which still touched the tombstone's stamp would
  // change the snapshot.
  age_all();
  const std::string before = snapshot();
  const std::string id = saved.at("id");
  auto stale = call("update_prompt_chunk", {{"id", id}, {"textEn", "bird"}});
  EXPECT_EQ(stale.error(), "not found: prompt_chunk " + id + " not found after update");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(ChunkCommands, DeleteTwiceAnswersNullTwice) {
  auto saved =
      ok("save_prompt_chunks", {{"sourceImageId", "img-a"}, {"chunks", {chunk("SUBJECT", "cat")}}});
  const std::string id = saved[0].at("id");
  // Deleting is idempotent: a live chunk, one already deleted and an id that never existed all
  // answer null, so a repeated request is no error.
  EXPECT_EQ(ok("delete_prompt_chunk", {{"id", id}}), nullptr);
  EXPECT_EQ(ok("delete_prompt_chunk", {{"id", id}}), nullptr);
  EXPECT_EQ(ok("delete_prompt_chunk", {{"id", "no-such-chunk"}}), nullptr);
  EXPECT_EQ(ok("list_prompt_chunks", {{"sourceImageId", "img-a"}}), json::array());
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(ChunkCommands, PersonaAndLibraryLists) {
  test::insert_persona(c, "p1");
  test::insert_mapping(c, "p1", "img-a");
  // The mapping made with `true` does not count for the persona's list below, though img-b's chunk
  // still appears in the library-wide one.
  test::insert_mapping(c, "p1", "img-b", true);
  auto a = ok("save_prompt_chunks", {{"sourceImageId", "img-a"}, {"chunks", {chunk("S", "a")}}});
  auto b = ok("save_prompt_chunks", {{"sourceImageId", "img-b"}, {"chunks", {chunk("S", "b")}}});
  EXPECT_EQ(ok("list_prompt_chunks_by_persona", {{"personaId", "p1"}}), a);
  // Here the chunk saved later comes first, the reverse of the order within a single image's list.
  EXPECT_EQ(ok("list_all_prompt_chunks", json::object()), (json{b[0], a[0]}));
}

}  // namespace
}  // namespace qn

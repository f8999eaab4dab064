// The tag-embedding store through its two commands, as the page calls them: vectors travel as
// bytes, a batch is all or nothing, an overwrite keeps the first save's time, and a stored row
// the store did not write never takes a reader down.
#include <gtest/gtest.h>

#include <future>

#include "app/state.h"
#include "bridge/dispatcher.h"
#include "support/chunk_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {

using nlohmann::json;
using test::exec_sql;
using test::query_text;

// Commands run through the dispatcher while c reads and alters the same migrated database
// directly, so a test can check the stored rows or plant some behind the store's back. Members are
// initialised in declaration order: dir must come first because the dispatcher and the pool are
// built from it, and conn before c, which refers into it.
class TagEmbeddings : public ::testing::Test {
 protected:
  test::TempDir dir;
  Dispatcher dispatcher{Shell{dir.str(), dir.str() + "/cache", nullptr, nullptr, nullptr, nullptr}};
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = std::move(pool.get()).value();
  const db::Connection& c = *conn;

  void SetUp() override { dispatcher.set_state(std::make_shared<AppState>(pool, nullptr)); }

  // The raw answer: ok and the JSON text as the page receives it.
  std::pair<bool, std::string> call(const std::string& name, const json& args) {
    // The dispatcher answers through a callback, so a promise turns that into a return value.
    // Blocking on the future also keeps p alive until the callback, which holds it by reference,
    // has delivered.
    std::promise<std::pair<bool, std::string>> p;
    EXPECT_TRUE(dispatcher.dispatch({name, args, [&](bool ok, const std::string& text) {
                                       p.set_value({ok, text});
                                     }}));
    return p.get_future().get();
  }
  json save(const std::vector<json>& entries) {
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    auto [ok, text] = call("save_tag_embeddings", {{"entries", entries}});
    EXPECT_TRUE(ok) << text;
    return json::parse(text);
  }
  json list() {
    auto [ok, text] = call("list_all_tag_embeddings", json::object());
    EXPECT_TRUE(ok) << text;
    return json::parse(text);
  }
  std::string rows() {
    // The inner query fixes the order by key, so the text does not depend on insertion order. Over
    // an empty table group_concat gives NULL, which query_text reports as "<null>".
    return query_text(c,
                      "SELECT group_concat(tag_key || ':' || model_id || ':' || dim || ':' || "
                      "hex(embedding), ' ') FROM (SELECT * FROM tag_embeddings ORDER BY tag_key)");
  }
};

// dim and bytes are plain json rather than integers, so a test can also send values the command
// must refuse, such as 1.5 or 256.
json entry(const std::string& key, const std::string& model, json dim, json bytes) {
  return {{"tagKey", key},
          {"tagText", key},
          {"modelId", model},
          {"dim", dim},
          {"embedding", std::move(bytes)}};
}

TEST_F(TagEmbeddings, AVectorTravelsAsItsBytes) {
  auto [ok, text] = call("save_tag_embeddings",
                         {{"entries", json::array({entry("one", "m", 1, {0, 0, 128, 63})})}});
  ASSERT_TRUE(ok) << text;
  // The raw text is searched because parsing would lose the field order. The pattern stops at the
  // opening quote of createdAt, whose value changes from run to run.
  EXPECT_NE(text.find(R"("dim":1,"embedding":[0,0,128,63],"createdAt":")"), std::string::npos)
      << text;
  // The same four bytes in the same order, in hex: 128 is 80 and 63 is 3F.
  EXPECT_EQ(rows(), "one:m:1:0000803F");
  EXPECT_EQ(call("list_all_tag_embeddings", json::object()).second, text);
}

TEST_F(TagEmbeddings, AnOverwriteByAnotherModelKeepsTheFirstSavesTime) {
  save({entry("red dress", "model-a", 1, {0, 0, 128, 63})});
  // Two saves within one second could carry equal stamps, so the first is moved to a date that a
  // fresh stamp cannot match.
  exec_sql(c, "UPDATE tag_embeddings SET created_at = '2020-01-01 00:00:00'");
  json changed = entry("red dress", "model-b", 2, {1, 2, 3, 4, 5, 6, 7, 8});
  changed["tagText"] = "Red Dress";
  auto saved = save({changed});
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], json({{"tagKey", "red dress"},
                            {"tagText", "Red Dress"},
                            {"modelId", "model-b"},
                            {"dim", 2},
                            {"embedding", {1, 2, 3, 4, 5, 6, 7, 8}},
                            {"createdAt", "2020-01-01 00:00:00"}}));
  EXPECT_EQ(list(), saved);
}

TEST_F(TagEmbeddings, ABatchIsWrittenWholeOrNotAtAll) {
  // The same key twice: both written in order, each answered as it stood.
  auto saved = save({entry("k", "m", 1, {1, 1, 1, 1}), entry("k", "m", 1, {2, 2, 2, 2})});
  ASSERT_EQ(saved.size(), 2u);
  // The stored row already holds the second vector by now, so this answer must have been taken per
  // entry and not read back after the batch.
  EXPECT_EQ(saved[0].at("embedding"), json({1, 1, 1, 1}));
  EXPECT_EQ(saved[1].at("embedding"), json({2, 2, 2, 2}));
  EXPECT_EQ(rows(), "k:m:1:02020202");

  // The database refuses the third entry: the first two are not kept either.
  exec_sql(c,
           "CREATE TRIGGER refuse_boom BEFORE INSERT ON tag_embeddings WHEN NEW.tag_key = 'boom' "
           "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  // The refused entry comes last, so a and b would remain in the table if each entry were
  // committed separately.
  auto [ok, text] = call("save_tag_embeddings",
                         {{"entries",
                           {entry("a", "m", 1, {0, 0, 0, 0}), entry("b", "m", 1, {0, 0, 0, 0}),
                            entry("boom", "m", 1, {0, 0, 0, 0})}}});
  EXPECT_FALSE(ok);
  // An error reaches the page as a JSON string, hence the quotes inside the expected text.
  EXPECT_EQ(text, "\"database error: boom refused\"");
  EXPECT_EQ(rows(), "k:m:1:02020202");

  EXPECT_EQ(save({}), json::array());
}

TEST_F(TagEmbeddings, TheStoreKeepsWhatItIsGiven) {
  // A length that is not dim × 4, and no bytes at all.
  save({entry("short", "m", 4, {9}), entry("empty", "m", 0, json::array())});
  // The empty vector gives nothing after its last colon, and the space is the separator. The other
  // row claims dim 4, which would take 16 bytes, yet its single byte is kept.
  EXPECT_EQ(rows(), "empty:m:0: short:m:4:09");
}

TEST_F(TagEmbeddings, TheListHoldsEveryModelInByteOrderOfTheKey) {
  EXPECT_EQ(list(), json::array());
  save({entry("zebra", "m1", 1, {0}), entry("Émeu", "m2", 1, {0}), entry("Apple", "m1", 1, {0}),
        entry("apple", "m3", 1, {0})});
  std::vector<std::string> keys;
  for (const auto& e : list())
    keys.push_back(e.at("tagKey").get<std::string>() + "/" + e.at("modelId").get<std::string>());
  // Bytes decide, not an alphabet: 'A' is 41 hex, 'a' 61, 'z' 7A, and É starts with C3, so it
  // follows zebra. Apple and apple are two separate keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"Apple/m1", "apple/m3", "zebra/m1", "Émeu/m2"}));
}

TEST_F(TagEmbeddings, MalformedEntriesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    json entries;
    std::string detail;
  };
  json missing = entry("b", "m", 1, {0});
  missing.erase("modelId");
  // In the second case a valid entry precedes the broken one, so a row would show up if entries
  // were written as they were read. 2147483648 is one above the largest signed 32-bit value, and
  // 256 and -1 lie just outside a byte. Single entries need json::array, since braces around one
  // json value can mean a copy of it.
  const Case cases[] = {
      {json::object(), "invalid type: map, expected a sequence"},
      {{entry("a", "m", 1, {0}), missing}, "missing field `modelId`"},
      {json::array({entry("a", "m", 2147483648LL, {0})}), "2147483648"},
      {json::array({entry("a", "m", 1, {256})}), "256"},
      {json::array({entry("a", "m", 1, {-1})}), "-1"},
      {json::array({entry("a", "m", 1.5, {0})}), "1.5"},
  };
  for (const auto& k : cases) {
    auto [ok, text] = call("save_tag_embeddings", {{"entries", k.entries}});
    EXPECT_FALSE(ok) << k.entries;
    EXPECT_NE(text.find("invalid args `entries` for command `save_tag_embeddings`"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(k.detail), std::string::npos) << text;
  }
  EXPECT_EQ(rows(), "<null>");
}

TEST_F(TagEmbeddings, ARowNotOfTheStoredTypesFailsTheReadWithoutTakingItDown) {
  // SQLite accepts values of another type than the column declares, so these inserts succeed: text
  // in place of a blob, a dim beyond 32 bits, and a dim that is a word.
  const char* rows_not_written_by_the_store[] = {
      "INSERT INTO tag_embeddings (tag_key, tag_text, model_id, dim, embedding) VALUES ('t', "
      "'t', 'm', 1, 'not bytes')",
      "INSERT INTO tag_embeddings (tag_key, tag_text, model_id, dim, embedding) VALUES ('t', "
      "'t', 'm', 99999999999, x'00')",
      "INSERT INTO tag_embeddings (tag_key, tag_text, model_id, dim, embedding) VALUES ('t', "
      "'t', 'm', 'four', x'00')",
  };
  for (const char* sql : rows_not_written_by_the_store) {
    // Clearing first leaves one bad row per round, so a failed read can be blamed on the statement
    // just run.
    exec_sql(c, "DELETE FROM tag_embeddings");
    exec_sql(c, sql);
    auto [ok, text] = call("list_all_tag_embeddings", json::object());
    EXPECT_FALSE(ok) << sql;
    // rfind with position 0 tests for a prefix; the leading quote belongs to the JSON string.
    EXPECT_EQ(text.rfind("\"database error: ", 0), 0u) << text;
  }
}

}  // namespace
}  // namespace qn

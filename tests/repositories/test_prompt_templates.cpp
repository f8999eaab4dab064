// The prompt template store and its commands, through the dispatcher on a fresh database:
// what is stored, the reference rules, which stamps each write moves, corrupt rows, the dirty
// list and the synced-row merge.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "codec/codec.h"
#include "codec/json_text.h"
#include "db/statements.h"
#include "repositories/prompt_template_repository.h"
#include "support/command_client.h"

namespace qn {
namespace {

using nlohmann::json;

// A char pointer, so SQL built with it has to begin with a std::string; a literal and a pointer
// cannot be joined with plus. Comparisons in these tests have a std::string on the other side and
// so compare the characters.
constexpr const char* OLD = "2000-01-01 00:00:00";

// Commands go through the client as JSON, and plain SQL sets up or inspects what the commands do
// not expose, such as old stamps and raw column text. The directory is declared before the client
// that uses it, so it is destroyed after it.
class PromptTemplates : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandClient client{dir};

  void sql(const std::string& script) { client.sql(script); }
  std::string text(const std::string& query) { return client.text(query); }

  int64_t count(const std::string& query) { return *client.conn()->query_i64(query); }

  // Both arguments are pasted into the JSON unescaped. The extra text goes in after the last
  // field, so it must start with a comma, as in ,"folderId":"live", and the title must not contain
  // quotes or backslashes.
  std::string create(const std::string& title, const std::string& extra = "") {
    json t =
        client.ok("create_prompt_template", R"({"input":{"title":")" + title +
                                                R"(","tags":[],"variables":[])" + extra + "}}");
    return t.value("id", "");
  }
  // The id doubles as the name. Passing 1 makes a soft-deleted row, which exists in the table but
  // must not be accepted as a reference.
  void make_folder(const std::string& id, int deleted = 0) {
    sql("INSERT INTO template_folders (id, name, is_deleted) VALUES ('" + id + "', '" + id + "', " +
        std::to_string(deleted) + ")");
  }
  void make_persona(const std::string& id, int deleted = 0) {
    sql("INSERT INTO personas (id, name, is_deleted) VALUES ('" + id + "', 'P', " +
        std::to_string(deleted) + ")");
  }
};

TEST_F(PromptTemplates, CreateStoresWhatItIsGivenAsCompactJson) {
  json t =
      client.ok("create_prompt_template", R"({"input":{"title":"","tags":[],"variables":[]}})");
  EXPECT_EQ(t["title"], "");
  EXPECT_TRUE(t["description"].is_null());
  EXPECT_TRUE(t["folderId"].is_null());
  EXPECT_TRUE(t["personaId"].is_null());
  EXPECT_EQ(t["isDeleted"], false);
  // One create sets all three stamps to the same moment; they separate with later writes.
  EXPECT_EQ(t["createdAt"], t["updatedAt"]);
  EXPECT_EQ(t["createdAt"], t["localUpdatedAt"]);
  EXPECT_EQ(t["createdAt"].get<std::string>().size(), 19u);
  const std::string id = t["id"];
  // The pattern must match the whole id: lower-case hex digits, a 4 as the version digit and one
  // of 8, 9, a or b at the start of the fourth group.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(text("SELECT tags_json || variables_json FROM prompt_templates"), "[][]");

  // Tags in order with their snapshot fields; variables exactly as sent, never derived.
  json u = client.ok("create_prompt_template", R"({"input":{"title":"T","description":"d",
      "tags":[{"text":"long hair","category":"HAIR_STYLE","translation":"長い髪"},
              {"text":"{subject}","extra":[1]}],
      "variables":[]}})");
  // The unknown key "extra" is dropped, and the two optional fields that were not sent become
  // explicit nulls.
  EXPECT_EQ(u["tags"][1],
            json::parse(R"({"text":"{subject}","category":null,"translation":null})"));
  // The second tag contains {subject}, but the list of variables was sent empty and stays so; the
  // store does not read placeholders out of the tags.
  EXPECT_EQ(u["variables"], json::array());
  // Compares the raw column text and not parsed JSON, so field order, missing white space and
  // unescaped Japanese characters are part of what is checked.
  EXPECT_EQ(text("SELECT tags_json FROM prompt_templates WHERE id = '" +
                 u["id"].get<std::string>() + "'"),
            R"([{"text":"long hair","category":"HAIR_STYLE","translation":"長い髪"},)"
            R"({"text":"{subject}","category":null,"translation":null}])");
  EXPECT_EQ(client.ok("list_prompt_templates").size(), 2u);
}

TEST_F(PromptTemplates, ReferencesFollowTheirRules) {
  make_folder("live");
  make_folder("gone", 1);
  make_persona("alice");
  make_persona("bob", 1);
  struct Case {
    const char* what;
    const char* extra;
    // One field serves both outcomes. If a case that should fail succeeds, its "folder|persona"
    // text cannot equal the error text, so the mix-up is still caught.
    const char* answer;  // an error text, or the stored "folder|persona"
  } cases[] = {
      {"root, no persona", "", "<null>|<null>"},
      {"live folder and persona", R"(,"folderId":"live","personaId":"alice")", "live|alice"},
      {"deleted persona dropped", R"(,"personaId":"bob")", "<null>|<null>"},
      {"unknown persona dropped", R"(,"personaId":"nobody")", "<null>|<null>"},
      {"deleted folder", R"(,"folderId":"gone","personaId":"alice")",
       "not found: template folder gone not found"},
      {"unknown folder", R"(,"folderId":"nope")", "not found: template folder nope not found"},
  };
  for (const auto& c : cases) {
    // Counted anew in each round because the successful cases add rows; a refused create must
    // leave the count where it was.
    int64_t before = count("SELECT COUNT(*) FROM prompt_templates");
    auto a = client.call(
        "create_prompt_template",
        std::string(R"({"input":{"title":"t","tags":[],"variables":[])") + c.extra + "}}");
    if (!a.ok) {
      EXPECT_EQ(a.text, c.answer) << c.what;
      EXPECT_EQ(count("SELECT COUNT(*) FROM prompt_templates"), before) << c.what;
      continue;
    }
    json t = a.json();
    // Gives null a visible form, so that one string can describe both references of a case.
    auto shown = [](const json& v) {
      return v.is_null() ? std::string("<null>") : v.get<std::string>();
    };
    EXPECT_EQ(shown(t["folderId"]) + "|" + shown(t["personaId"]), c.answer) << c.what;
  }

  // Linking: a persona that is not live unlinks, null unlinks.
  std::string id = create("linked", R"(,"personaId":"alice")");
  // The first of each pair is JSON text, quotes included, so that null can be passed bare. The
  // template starts linked to alice, and each step changes the link: bob unlinks, alice links,
  // null unlinks. A command that did nothing would therefore fail in each round.
  for (auto [persona, stored] :
       {std::pair{"\"bob\"", "<null>"}, {"\"alice\"", "alice"}, {"null", "<null>"}}) {
    json t = client.ok("set_prompt_template_persona",
                       R"({"id":")" + id + R"(","personaId":)" + persona + "}");
    EXPECT_EQ(t["personaId"].is_null() ? "<null>" : t["personaId"].get<std::string>(), stored);
  }
  // Moving: into a live folder, back to the root with null or without the key.
  EXPECT_EQ(
      client.ok("move_prompt_template", R"({"id":")" + id + R"(","folderId":"live"})")["folderId"],
      "live");
  EXPECT_TRUE(client.ok("move_prompt_template", R"({"id":")" + id + R"("})")["folderId"].is_null());
  // A deleted folder is refused when moving, just as when creating, whereas a deleted persona
  // merely unlinks.
  EXPECT_EQ(client.error("move_prompt_template", R"({"id":")" + id + R"(","folderId":"gone"})"),
            "not found: template folder gone not found");
}

TEST_F(PromptTemplates, TemplatesThatAreNotLiveAreNotFound) {
  std::string id = create("doomed");
  EXPECT_EQ(client.ok("delete_prompt_template", R"({"id":")" + id + R"("})"), json());
  const std::string missing = "not found: prompt template " + id + " not found";
  // Even an update with no fields must look for a live template first, rather than succeed because
  // there is nothing to change.
  EXPECT_EQ(client.error("update_prompt_template", R"({"id":")" + id + R"(","input":{}})"),
            missing);
  EXPECT_EQ(client.error("set_prompt_template_persona", R"({"id":")" + id + R"("})"), missing);
  // The template is tested before the folder.
  EXPECT_EQ(client.error("move_prompt_template", R"({"id":"ghost","folderId":"nope"})"),
            "not found: prompt template ghost not found");
  EXPECT_EQ(client.ok("list_prompt_templates"), json::array());
  // Deleting an id without a row answers null and changes nothing.
  EXPECT_EQ(client.ok("delete_prompt_template", R"({"id":"ghost"})"), json());
  // The one row is the deleted template: a delete marks the row and keeps it, and the unknown id
  // added nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM prompt_templates"), 1);
  // Refused arguments never reach the store.
  EXPECT_EQ(client.error("create_prompt_template", "{}"),
            "invalid args `input` for command `create_prompt_template`: command "
            "create_prompt_template missing required key input");
  EXPECT_EQ(client.error("create_prompt_template", R"({"input":{"title":"t","variables":[]}})"),
            "invalid args `input` for command `create_prompt_template`: missing field `tags`");
}

TEST_F(PromptTemplates, UpdateMergesGivenFieldsAndRewritesTheJsonColumns) {
  std::string id = client.ok("create_prompt_template", R"({"input":{"title":"T",
      "description":"d","tags":[{"text":"{x}"}],"variables":["x"]}})")["id"];
  // Stored by an older writer: white space and a key this version does not know.
  sql("UPDATE prompt_templates SET tags_json = ' [ {\"text\" : \"{x}\", \"old\": true} ] ' "
      "WHERE id = '" +
      id + "'");
  // A null field means "not given", so the stored value stays; it does not clear the description.
  json t =
      client.ok("update_prompt_template",
                R"({"id":")" + id +
                    R"(","input":{"title":null,"description":null,"tags":null,"variables":null}})");
  EXPECT_EQ(t["title"], "T");
  EXPECT_EQ(t["description"], "d");
  EXPECT_EQ(t["variables"], json::parse(R"(["x"])"));
  // Although no tags were given, the column is written again in the compact form: the white space
  // and the key "old" are gone, and the missing optional fields are now null.
  EXPECT_EQ(text("SELECT tags_json FROM prompt_templates"),
            R"([{"text":"{x}","category":null,"translation":null}])");
  // New tags without variables keep the stored variables; the empty text is a description.
  t = client.ok("update_prompt_template",
                R"({"id":")" + id + R"(","input":{"description":"","tags":[{"text":"plain"}]}})");
  EXPECT_EQ(t["description"], "");
  EXPECT_EQ(t["tags"][0]["text"], "plain");
  // The new tag has no placeholder, yet the variable x remains. Variables change when they are
  // sent, not when the tags do.
  EXPECT_EQ(t["variables"], json::parse(R"(["x"])"));
}

// Which stamps each write moves, from rows whose stamps were all set in the past.
TEST_F(PromptTemplates, EachWriteMovesItsStamps) {
  // Both must be live: a failing link or move would leave the stamps alone and look like a wrong
  // expectation in the table below.
  make_folder("f");
  make_persona("alice");
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> write;
    bool updated;
    bool local;
  };
  // Returns a writer that puts the template's id in place of the first "ID" in the arguments. The
  // search is case-sensitive, so keys such as "folderId" do not match. Each argument text must
  // contain the marker, because replacing at a position that was not found throws. The answer is
  // ignored; the stamps are what the test judges.
  auto cmd = [this](const char* name, const char* args) {
    return [this, name, args](const std::string& id) {
      std::string a = args;
      a.replace(a.find("ID"), 2, id);
      (void)client.call(name, a);
    };
  };
  // The flags say whether updated_at and local_updated_at must move. Updates and persona links
  // move both, even when nothing really changes. Moves, deletes and clearing a persona move the
  // local stamp alone, and a clear that matches no row moves neither.
  std::vector<Case> cases = {
      {"update without changes", cmd("update_prompt_template", R"({"id":"ID","input":{}})"), true,
       true},
      {"persona link", cmd("set_prompt_template_persona", R"({"id":"ID","personaId":"alice"})"),
       true, true},
      {"persona link to a missing persona",
       cmd("set_prompt_template_persona", R"({"id":"ID","personaId":"x"})"), true, true},
      {"move into the same folder", cmd("move_prompt_template", R"({"id":"ID","folderId":"f"})"),
       false, true},
      {"move to the root", cmd("move_prompt_template", R"({"id":"ID"})"), false, true},
      {"delete", cmd("delete_prompt_template", R"({"id":"ID"})"), false, true},
      {"clear the persona",
       [this](const std::string&) {
         // Called on the repository directly, and the result is the number of rows changed. It is
         // exactly 1 because each round starts with an empty table and creates one template linked
         // to alice.
         EXPECT_EQ(*PromptTemplateRepository::clear_persona(*client.conn(), "alice"), 1u);
       },
       false, true},
      {"clear another persona",
       [this](const std::string&) {
         EXPECT_EQ(*PromptTemplateRepository::clear_persona(*client.conn(), "carol"), 0u);
       },
       false, false},
  };
  for (const auto& c : cases) {
    std::string id = create(c.what, R"(,"folderId":"f","personaId":"alice")");
    // Runs after the create and before the write under test, so any stamp that is not OLD
    // afterwards was set by that write.
    sql(std::string("UPDATE prompt_templates SET created_at = '") + OLD + "', updated_at = '" +
        OLD + "', local_updated_at = '" + OLD + "'");
    c.write(id);
    const std::string where = " FROM prompt_templates WHERE id = '" + id + "'";
    EXPECT_EQ(text("SELECT created_at" + where), OLD) << c.what;
    EXPECT_EQ(text("SELECT updated_at" + where) != OLD, c.updated) << c.what;
    EXPECT_EQ(text("SELECT local_updated_at" + where) != OLD, c.local) << c.what;
    // Removes the rows for good. Leftovers linked to alice would raise the count expected from
    // clear_persona in a later round.
    sql("DELETE FROM prompt_templates");
  }
  // Deleting a deleted template only moves its local stamp; clearing skips deleted templates.
  std::string id = create("twice", R"(,"personaId":"alice")");
  client.ok("delete_prompt_template", R"({"id":")" + id + R"("})");
  sql(std::string("UPDATE prompt_templates SET local_updated_at = '") + OLD + "'");
  // The row still names alice but is deleted, so it is neither counted nor stamped.
  EXPECT_EQ(*PromptTemplateRepository::clear_persona(*client.conn(), "alice"), 0u);
  EXPECT_EQ(text("SELECT local_updated_at FROM prompt_templates"), OLD);
  client.ok("delete_prompt_template", R"({"id":")" + id + R"("})");
  EXPECT_NE(text("SELECT local_updated_at FROM prompt_templates"), OLD);
  // The link survives both the delete and the clear, since neither writes persona_id on a deleted
  // row.
  EXPECT_EQ(text("SELECT persona_id FROM prompt_templates"), "alice");
}

TEST_F(PromptTemplates, ACorruptRowFailsTheListNamingItButCanStillBeDeleted) {
  struct Case {
    const char* tags;
    const char* variables;
    // Null where the wording of the reader is not pinned down; for those cases the prefix naming
    // column and template is enough.
    const char* detail;  // the error text after "for prompt template <id>: "
  } cases[] = {
      {"not json", "[]", nullptr},
      {R"([{"category":"x"}])", "[]", "missing field `text`"},
      {R"([{"text":"a","text":"b"}])", "[]", "duplicate field `text`"},
      {R"({"text":"a"})", "[]", nullptr},
      {"[]", R"({"a":1})", nullptr},
      {"[]", "[1]", nullptr},
      {"[] x", "[]", nullptr},
  };
  // A healthy row beside each corrupt one. It shows that a single bad row fails the whole list,
  // and it is the one template left after the bad one is deleted.
  std::string good = create("good");
  for (const auto& c : cases) {
    std::string id = create("bad");
    // Written by plain SQL, which can store column text that the commands would not produce. The
    // case texts contain no single quotes, so they can be pasted in as they are.
    sql(std::string("UPDATE prompt_templates SET tags_json = '") + c.tags +
        "', variables_json = '" + c.variables + "' WHERE id = '" + id + "'");
    // Each case breaks one column. If the tags are exactly "[]" the fault must be in the
    // variables; "[] x" is not equal to that and so still counts as a tags case.
    const std::string column = std::string(c.tags) == "[]" ? "variables_json" : "tags_json";
    const std::string prefix =
        "invalid input: corrupt " + column + " for prompt template " + id + ": ";
    std::string err = client.error("list_prompt_templates");
    EXPECT_EQ(err.substr(0, prefix.size()), prefix) << c.tags << " " << c.variables;
    if (c.detail) {
      EXPECT_EQ(err.substr(prefix.size()), c.detail);
    }
    // Every read of that template fails alike; dirty rows in range too.
    EXPECT_EQ(client.error("update_prompt_template", R"({"id":")" + id + R"(","input":{}})")
                  .substr(0, prefix.size()),
              prefix);
    EXPECT_EQ(
        client.error("list_dirty_prompt_templates", R"({"since":""})").substr(0, prefix.size()),
        prefix);
    // The delete has to succeed without reading the JSON columns, as otherwise a corrupt template
    // would block the list with no command to get rid of it.
    client.ok("delete_prompt_template", R"({"id":")" + id + R"("})");
    ASSERT_EQ(client.ok("list_prompt_templates").size(), 1u);
    // The soft delete is not enough here: the dirty list includes tombstones, so the corrupt row
    // would be read again in the next round and could be named in place of that round's template.
    sql("DELETE FROM prompt_templates WHERE id = '" + id + "'");
  }
}

// The stored columns are read by a quick path for the text this program writes; every other
// text goes to the full JSON reader. Both must give the same answer for any text.
// Reads each text both ways and expects the same value or the same error text.
template <typename T, typename Quick>
void expect_same_reading(const std::vector<std::string>& texts, Quick quick_read) {
  for (const auto& text : texts) {
    Result<T> quick = quick_read(text);
    // The slow way has two stages, parsing the text and then reading the value as T. An error of
    // either stage becomes the expected error, so the quick path has to match syntax errors and
    // wrong shapes alike.
    auto value = codec::parse_json_ordered(text);
    Result<T> full = value.ok() ? codec::read<T>(*value) : Result<T>(value.error());
    // Stops this helper at the first text on which the two disagree, since comparing a value with
    // an error below would make no sense. The caller then goes on with its next list.
    ASSERT_EQ(quick.ok(), full.ok()) << json(text).dump();
    if (quick.ok()) {
      EXPECT_EQ(*quick, *full) << json(text).dump();
    } else {
      EXPECT_EQ(quick.error().text(), full.error().text()) << json(text).dump();
    }
  }
}

TEST(StoredTemplateJson, TheQuickReadingAgreesWithTheFullReader) {
  const std::vector<std::string> tag_texts = {
      "[]",
      " [ ] ",
      "\t[\n]\r\n",
      R"([{"text":"a"}])",
      R"([{"text":"a","category":null,"translation":"b"},{"translation":null,"text":""}])",
      R"([ {"text" : "a" , "category" : "C" } ])",
      R"([{"text":"q\"b\\s\/\b\f\n\r\t\u00e9\u00C9\u0000"}])",
      R"([{"text":"\ud83d\udcc1"}])",
      R"([{"text":"\ud83d"}])",
      R"([{"text":"\udcc1"}])",
      R"([{"text":"\ud83d\u0041"}])",
      R"([{"text":"\u12"}])",
      R"([{"text":"\x"}])",
      "[{\"text\":\"\xC3(\"}]",
      "[{\"text\":\"\xC0\xAF\"}]",
      "[{\"text\":\"\xED\xA0\x80\"}]",
      "[{\"text\":\"\xF4\x90\x80\x80\"}]",
      "[{\"text\":\"\xE0\x80\xAF\"}]",
      "[{\"text\":\"\xEF\xBF\xBD \xF0\x9F\x93\x81 \xE9\x95\xB7\"}]",
      "[{\"text\":\"a\001b\"}]",
      "[{\"text\":\"a\x7F\"}]",
      R"([{"text":"a","x":1}])",
      R"([{"text":"a","text":"b"}])",
      R"([{"text":"a","category":"b","category":null}])",
      "[{}]",
      R"([{"category":"c"}])",
      R"([{"text":null}])",
      R"([{"text":5}])",
      R"([["a",null,null]])",
      R"([{"text":"a"},])",
      R"([{"text":"a",}])",
      "[] x",
      "[]]",
      R"([{"text":"a","category":{"x":1}}])",
      R"([{"t\u0065xt":"a"}])",
      R"({"text":"a"})",
      "null",
      "\"\"",
      "",
      R"([{"text":"a"} {"text":"b"}])",
      R"([{"text":"a"})",
      R"([{"text":"unterminated}])",
      R"([{"text":"a","category":nul}])",
      R"([{"text":"a","category":true}])"};
  expect_same_reading<std::vector<PromptTemplateTag>>(tag_texts, read_stored_tag_list);
  // The same comparison for plain lists of strings, the form of the variables column: escapes,
  // separators, wrong element types and text after the closing bracket.
  const std::vector<std::string> list_texts = {
      "[]",           R"(["a","b"])", R"([ "a" , "\u00e9" ])", R"(["a",])", "[1]",
      R"(["a" "b"])", "{}",           R"(["\ud800"])",         "[\"a\"] ",  "[null]",
      "[\"a\"]x",     "[\"\xFF\"]"};
  expect_same_reading<std::vector<std::string>>(list_texts, read_stored_text_list);
}

TEST_F(PromptTemplates, ListsOrderAndSelectAsDocumented) {
  EXPECT_EQ(client.ok("list_prompt_templates"), json::array());
  std::string a = create("a");
  std::string b = create("b");
  std::string c = create("c");
  // Creation times run c, a, b and local stamps run b, c, a, so neither order matches the other or
  // the order of insertion, and a list sorted by the wrong column gives different titles.
  sql("UPDATE prompt_templates SET created_at = CASE title WHEN 'a' THEN '2024-01-02 00:00:00' "
      "WHEN 'b' THEN '2024-01-03 00:00:00' ELSE '2024-01-01 00:00:00' END, "
      "local_updated_at = CASE title WHEN 'a' THEN '2024-02-03 00:00:00' "
      "WHEN 'b' THEN '2024-02-01 00:00:00' ELSE '2024-02-02 00:00:00' END");
  client.ok("delete_prompt_template", R"({"id":")" + c + R"("})");
  // The delete has just moved this stamp to the current time, which would put c last. Setting it
  // back restores the middle place and gives the row exactly the stamp used as the limit below.
  sql("UPDATE prompt_templates SET local_updated_at = '2024-02-02 00:00:00' WHERE title = 'c'");
  auto titles = [](const json& list) {
    std::string out;
    for (const auto& t : list) out += t["title"].get<std::string>();
    return out;
  };
  // Newest creation first, with the deleted c left out. The dirty list on the next line runs the
  // other way, oldest change first, and keeps the tombstone.
  EXPECT_EQ(titles(client.ok("list_prompt_templates")), "ba");
  EXPECT_EQ(titles(client.ok("list_dirty_prompt_templates", R"({"since":""})")), "bca");
  // Strictly after: a row stamped exactly `since` is not dirty.
  EXPECT_EQ(titles(client.ok("list_dirty_prompt_templates", R"({"since":"2024-02-02 00:00:00"})")),
            "a");
  EXPECT_EQ(client.ok("list_dirty_prompt_templates", R"({"since":"2024-02-02 00:00:00"})")[0]["id"],
            a);
  // A null is refused while the arguments are read; it is not taken to mean "from the beginning".
  EXPECT_EQ(client.error("list_dirty_prompt_templates", R"({"since":null})"),
            "invalid args `since` for command `list_dirty_prompt_templates`: invalid type: null, "
            "expected a string");
  (void)b;
}

// A read-back that fails inside the move's transaction undoes the move.
TEST_F(PromptTemplates, AMoveThatCannotReadItsRowBackLeavesItWhereItWas) {
  make_folder("f");
  std::string id = create("t");
  // Marks the template deleted as soon as its folder changes, so the move itself succeeds but no
  // live row is found when it is read back. The inner update does not touch folder_id and so does
  // not fire the trigger again.
  sql("CREATE TRIGGER vanish AFTER UPDATE OF folder_id ON prompt_templates BEGIN "
      "UPDATE prompt_templates SET is_deleted = 1 WHERE id = new.id; END");
  EXPECT_EQ(client.error("move_prompt_template", R"({"id":")" + id + R"(","folderId":"f"})"),
            "not found: prompt template " + id + " not found after move");
  // "root" stands for a folder that is still null and "0" for not deleted: the rollback has undone
  // the move and the trigger's change together.
  EXPECT_EQ(text("SELECT coalesce(folder_id, 'root') || is_deleted FROM prompt_templates"),
            "root0");
}

TEST_F(PromptTemplates, SyncedRowsReadAndMergeNewestFirst) {
  // A row from a device that predates folders and personas reads as root and no persona.
  auto row =
      codec::read<PromptTemplate>(json::parse(R"({"id":"s1","title":"T","tags":[{"text":"a"}],
      "variables":[],"createdAt":"2024-01-01 00:00:00","updatedAt":"2024-01-01 00:00:00",
      "localUpdatedAt":"2024-01-05 00:00:00","isDeleted":false})"));
  ASSERT_TRUE(row.ok()) << row.error().text();
  EXPECT_EQ(row->folder_id, std::nullopt);
  // Unlike the folder and persona keys, the creation stamp is required and has no default.
  EXPECT_EQ(
      codec::read<PromptTemplate>(json::parse(R"({"id":"s","title":"T","tags":[],"variables":[],
      "updatedAt":"u","localUpdatedAt":"l","isDeleted":false})"))
          .error()
          .detail(),
      "missing field `createdAt`");
  // The database keeps the flag as a number, but a synced row must carry a real boolean; 0 is not
  // converted.
  EXPECT_EQ(
      codec::read<PromptTemplate>(json::parse(R"({"id":"s","title":"T","tags":[],"variables":[],
      "createdAt":"c","updatedAt":"u","localUpdatedAt":"l","isDeleted":0})"))
          .error()
          .detail(),
      "invalid type: integer `0`, expected a boolean");

  auto conn = client.conn();
  PromptTemplate incoming = *row;
  // No such folder exists here, and the row is stored all the same. The create command refuses an
  // unknown folder, but a merge takes the reference as it comes.
  incoming.folder_id = "folder-elsewhere";
  EXPECT_EQ(*PromptTemplateRepository::upsert_from_sync(*conn, incoming), 1u);
  EXPECT_EQ(text("SELECT folder_id || tags_json FROM prompt_templates"),
            R"(folder-elsewhere[{"text":"a","category":null,"translation":null}])");
  // Older and equal stamps change nothing; a newer one overwrites, tombstone included.
  for (auto [stamp, changes] : {std::pair{"2024-01-04 00:00:00", 0u},
                                {"2024-01-05 00:00:00", 0u},
                                {"2024-01-06 00:00:00", 1u}}) {
    // The title repeats the stamp, so the stored title tells which of the three rows was accepted.
    // The deleted flag is set on all of them, so an older or equal row that slipped through would
    // be noticed as well.
    incoming.title = stamp;
    incoming.local_updated_at = stamp;
    incoming.is_deleted = true;
    EXPECT_EQ(*PromptTemplateRepository::upsert_from_sync(*conn, incoming), changes) << stamp;
  }
  // The title of the newest row followed directly by the deleted flag 1, which is why the text
  // seems to end in three digits.
  EXPECT_EQ(text("SELECT title || is_deleted FROM prompt_templates"), "2024-01-06 00:00:001");
  EXPECT_EQ(text("SELECT created_at FROM prompt_templates"), "2024-01-01 00:00:00");
}

}  // namespace
}  // namespace qn

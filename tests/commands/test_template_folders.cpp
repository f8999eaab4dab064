// The template folder tree, through the dispatcher on a fresh database: the name rule, name
// clashes, nesting, moves, the delete that lifts and renames what was inside, stamps, walks
// over broken trees, and writers racing on two connections.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "codec/codec.h"
#include "commands/template_commands.h"
#include "db/transaction.h"
#include "repositories/template_folder_repository.h"
#include "support/command_client.h"

namespace qn {
namespace {

using nlohmann::json;

// A stamp that no write made during a test can produce, so "differs from OLD" means that the row's
// stamp was written.
constexpr const char* OLD = "2000-01-01 00:00:00";

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Commands go through the client, while sql and text reach the tables directly to prepare states
// the commands would refuse and to check what was stored. The helpers build argument JSON as text,
// so a test can also send malformed or incomplete arguments.
class TemplateFolders : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandClient client{dir};

  void sql(const std::string& script) { client.sql(script); }
  std::string text(const std::string& query) { return client.text(query); }

  // Every row of both tables, for comparing whole states.
  std::string dump() {
    // The coalesce calls matter: joining a NULL with || makes the whole row NULL, and group_concat
    // would then skip it, hiding every top-level row from the comparison.
    return text(
        "SELECT group_concat(r, ';') FROM (SELECT id || '|' || coalesce(parent_id, '-') || '|' || "
        "name || '|' || updated_at || '|' || local_updated_at || '|' || is_deleted AS r "
        "FROM template_folders UNION ALL SELECT id || '|' || coalesce(folder_id, '-') || '|' || "
        "local_updated_at || '|' || is_deleted FROM prompt_templates ORDER BY 1)");
  }

  // Gives a JSON literal, with the quotes and escapes included, or a bare null for the top level.
  static std::string quoted(const std::optional<std::string>& s) {
    return s ? json(*s).dump() : "null";
  }
  json create(const std::string& name, const std::optional<std::string>& parent = std::nullopt) {
    return client.ok("create_template_folder", R"({"input":{"name":)" + json(name).dump() +
                                                   R"(,"parentId":)" + quoted(parent) + "}}");
  }
  std::string create_id(const std::string& name,
                        const std::optional<std::string>& parent = std::nullopt) {
    return create(name, parent).value("id", "");
  }
  // A chain of `levels` folders under `parent`; answers the ids from the top down.
  std::vector<std::string> chain(const std::string& prefix, size_t levels,
                                 std::optional<std::string> parent = std::nullopt) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < levels; ++i) {
      ids.push_back(create_id(prefix + std::to_string(i + 1), parent));
      // Each new folder becomes the parent of the next, so without a starting parent ids[i] sits
      // at level i + 1.
      parent = ids.back();
    }
    return ids;
  }
  // Folds success and failure into one string, so a test can compare either outcome directly.
  std::string move(const std::string& id, const std::optional<std::string>& parent) {
    auto a = client.call("move_template_folder",
                         R"({"id":")" + id + R"(","parentId":)" + quoted(parent) + "}");
    return a.ok ? "ok" : a.text;
  }
  std::string parent_of(const std::string& id) {
    return text("SELECT coalesce(parent_id, '-') FROM template_folders WHERE id = '" + id + "'");
  }
  // Rows written as another device might have: stamps in the past.
  void insert(const std::string& id, const std::string& name, const std::string& parent = "",
              int deleted = 0) {
    // Writing the row directly skips the name, depth and parent checks of the commands. That is
    // how tests get clashing names, deleted parents and loops.
    sql("INSERT INTO template_folders (id, parent_id, name, created_at, updated_at, "
        "local_updated_at, is_deleted) VALUES ('" +
        id + "', " + (parent.empty() ? "NULL" : "'" + parent + "'") + ", '" + name + "', '" + OLD +
        "', '" + OLD + "', '" + OLD + "', " + std::to_string(deleted) + ")");
  }
};

TEST_F(TemplateFolders, TheNameRuleTrimsCountsCharactersAndRefusesSeparatorsAndControls) {
  const std::string empty = "invalid input: folder name must not be empty";
  const std::string long_ = "invalid input: folder name is longer than 80 characters";
  const std::string chars =
      "invalid input: folder name must not contain '/', '\\' or control characters";
  // One column serves both outcomes, since a stored name and an error text cannot be confused
  // here. The limit counts characters and not bytes: 80 three-byte characters take 240 bytes and
  // still pass, while 80 letters plus a slash make 81 and fail on length before the slash is
  // looked at.
  struct Case {
    std::string name;
    std::string answer;  // the stored name, or the error text
  } cases[] = {
      {"  Drafts  ", "Drafts"},
      {"   ", empty},
      {"", empty},
      {"\xE3\x80\x80\t", empty},  // ideographic space and a tab
      {repeat("a", 80), repeat("a", 80)},
      {repeat("b", 81), long_},
      {repeat("\xE2\x82\xAC", 80), repeat("\xE2\x82\xAC", 80)},          // 80 three-byte
      {repeat("\xF0\x9F\x93\x81", 80), repeat("\xF0\x9F\x93\x81", 80)},  // 80 four-byte
      {repeat("c", 80) + "/", long_},                                    // length is checked first
      {"a/b", chars},
      {"a\\b", chars},
      {"a\tb", chars},
      {"a\xC2\x85"
       "b",
       chars},  // U+0085 inside
      {"a\x7F"
       "b",
       chars},
      {"\t\xC2\x85tabbed\xC2\x85\t", "tabbed"},            // at either end it is trimmed
      {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},  // U+200B is not white space
  };
  for (const auto& c : cases) {
    auto a =
        client.call("create_template_folder", R"({"input":{"name":)" + json(c.name).dump() + "}}");
    // The answer's name is compared, so the accepted rows also show that trimming happened before
    // the name was returned.
    EXPECT_EQ(a.ok ? a.json()["name"].get<std::string>() : a.text, c.answer) << json(c.name).dump();
  }
  // The rule runs before any lookup: a bad name is reported even for a missing folder.
  EXPECT_EQ(client.error("create_template_folder", R"({"input":{"name":" ","parentId":"nope"}})"),
            empty);
  EXPECT_EQ(client.error("rename_template_folder", R"({"id":"nope","name":"a/b"})"), chars);
  // With a valid name the same call gets as far as the lookup, which proves that the previous
  // error came from the name and not from the id.
  EXPECT_EQ(client.error("rename_template_folder", R"({"id":"nope","name":"fine"})"),
            "not found: template folder nope not found");
  EXPECT_EQ(client.error("create_template_folder", R"({"input":{"name":"x","parentId":"nope"}})"),
            "not found: template folder nope not found");
  // A record of the wrong JSON type is refused while the arguments are read, before the name rule
  // could apply to it.
  EXPECT_EQ(client.error("create_template_folder", R"({"input":"x"})"),
            "invalid args `input` for command `create_template_folder`: invalid type: string "
            "\"x\", expected struct NewTemplateFolder");
  // The array form of the record is read too.
  EXPECT_EQ(client.ok("create_template_folder", R"({"input":[null,"Arrayed"]})")["name"],
            "Arrayed");
}

TEST_F(TemplateFolders, NamesClashUnderOneParentWithAsciiCaseFolded) {
  std::string drafts = create_id("Drafts");
  // The message quotes the name as requested, not the stored spelling "Drafts".
  EXPECT_EQ(client.error("create_template_folder", R"({"input":{"name":"drafts"}})"),
            "invalid input: a folder named \"drafts\" already exists here");
  create("\xC3\x89");                                 // É
  // Case folding covers ASCII letters alone, so É and é count as two different names under the
  // same parent.
  EXPECT_EQ(create("\xC3\xA9")["name"], "\xC3\xA9");  // é does not clash
  // The same name elsewhere is fine: in a folder, and in another folder.
  std::string other = create_id("Other");
  create("Drafts", drafts);
  create("Drafts", other);
  // Renaming to another case of its own name, or to the very same name, writes both stamps.
  for (const char* name : {"DRAFTS", "DRAFTS"}) {
    sql(std::string("UPDATE template_folders SET updated_at = '") + OLD +
        "', local_updated_at = '" + OLD + "'");
    json f = client.ok("rename_template_folder",
                       R"({"id":")" + drafts + R"(","name":")" + name + R"("})");
    EXPECT_EQ(f["name"], name);
    EXPECT_NE(f["updatedAt"], OLD);
    EXPECT_NE(f["localUpdatedAt"], OLD);
  }
  // The spaces are trimmed before the comparison, as the quoted name shows. The clash is with the
  // folder that is called "DRAFTS" by now.
  EXPECT_EQ(
      client.error("rename_template_folder", R"({"id":")" + other + R"(","name":" drafts "})"),
      "invalid input: a folder named \"drafts\" already exists here");
}

TEST_F(TemplateFolders, NestingStopsAtEightLevels) {
  auto levels = chain("L", 8);
  EXPECT_EQ(parent_of(levels[7]), levels[6]);  // created in a level-7 folder
  // levels[7] is at level 8, so a child would be at level 9.
  EXPECT_EQ(client.error("create_template_folder",
                         R"({"input":{"name":"deep","parentId":")" + levels[7] + R"("}})"),
            "invalid input: folders can be nested at most 8 levels deep");
  // A subtree of height 3 fits under level 5 (5 + 3 = 8) but not under level 6.
  auto three = chain("S", 3);
  // levels[5] is the level-6 folder, and 6 + 3 = 9 is over the limit.
  EXPECT_EQ(move(three[0], levels[5]),
            "invalid input: folders can be nested at most 8 levels deep");
  EXPECT_EQ(move(three[0], levels[4]), "ok");
  // A subtree of height 8 (a merged row left it one level too deep) may go to the top level.
  insert("wrapper", "Wrapper");
  // With the wrapper above it, the chain now runs from level 2 to level 9, a state the commands
  // would not create.
  sql("UPDATE template_folders SET parent_id = 'wrapper' WHERE id = '" + levels[0] + "'");
  // Only the new position counts: at the top level the subtree takes levels 1 to 8. The three
  // folders moved in earlier end at level 8 too and do not make it taller.
  EXPECT_EQ(move(levels[0], std::nullopt), "ok");
  EXPECT_EQ(parent_of(levels[0]), "-");
}

TEST_F(TemplateFolders, MovesRefuseCyclesAndMissingTargets) {
  auto abc = chain("M", 3);
  const std::string cycle =
      "invalid input: a folder cannot be moved into itself or one of its sub-folders";
  // The folder itself, its child and its grandchild are each refused as targets, so the check has
  // to follow the whole path and not just one parent.
  EXPECT_EQ(move(abc[0], abc[0]), cycle);
  EXPECT_EQ(move(abc[0], abc[1]), cycle);
  EXPECT_EQ(move(abc[0], abc[2]), cycle);
  EXPECT_EQ(move(abc[0], std::string("nope")), "not found: template folder nope not found");
  std::string gone = create_id("Gone");
  client.ok("delete_template_folder", R"({"id":")" + gone + R"("})");
  // The row of a deleted folder still exists, but as a target it is reported exactly like an id
  // that was never there.
  EXPECT_EQ(move(abc[0], gone), "not found: template folder " + gone + " not found");
  EXPECT_EQ(move("nope", std::nullopt), "not found: template folder nope not found");

  // To the parent it already has: the row as it is, without a write, even when its name now
  // clashes there.
  insert("clash", "m2", abc[0]);
  sql(std::string("UPDATE template_folders SET local_updated_at = '") + OLD + "'");
  // abc[1] is "M2", which now clashes with the planted "m2" once case is folded. Success shows
  // that the unchanged parent is noticed before the name check, and the old stamp shows that no
  // write took place.
  json same = client.ok("move_template_folder",
                        R"({"id":")" + abc[1] + R"(","parentId":")" + abc[0] + R"("})");
  EXPECT_EQ(same["localUpdatedAt"], OLD);
  // Leaving parentId out means the top level, where this folder already is, so this too writes
  // nothing.
  EXPECT_EQ(client.ok("move_template_folder", R"({"id":")" + abc[0] + R"("})")["localUpdatedAt"],
            OLD);
  // A real move needs its name free at the target.
  create("M3");
  // abc[2] was created as "M3" inside M2 and clashes with the top-level folder made just before.
  EXPECT_EQ(move(abc[2], std::nullopt), "invalid input: a folder named \"M3\" already exists here");
}

TEST_F(TemplateFolders, AFolderWhoseParentIsDeletedCountsAsTopLevel) {
  insert("dead", "Dead", "", 1);
  insert("orphan", "Orphan", "dead");
  insert("sibling", "Sibling", "dead");
  // Depth 1: seven more levels still fit below it.
  auto below = chain("O", 7, std::string("orphan"));
  // The orphan counts as level 1, so the seven folders fill levels 2 to 8, and a child of the last
  // one would be at level 9.
  EXPECT_EQ(below.size(), 7u);
  EXPECT_EQ(client.error("create_template_folder",
                         R"({"input":{"name":"x","parentId":")" + below[6] + R"("}})"),
            "invalid input: folders can be nested at most 8 levels deep");
  // A rename checks the other live folders that name the same deleted parent.
  EXPECT_EQ(client.error("rename_template_folder", R"({"id":"orphan","name":"sibling"})"),
            "invalid input: a folder named \"sibling\" already exists here");
  // Having children that still name it does not make a deleted folder a valid target.
  EXPECT_EQ(move("orphan", std::string("dead")), "not found: template folder dead not found");
  // Moving it to the top level is a real move, which needs its name free there.
  create("orphan");
  EXPECT_EQ(move("orphan", std::nullopt),
            "invalid input: a folder named \"Orphan\" already exists here");
  // The stored parent changes from the deleted id to NULL, so this is a write and not the
  // same-parent shortcut.
  EXPECT_EQ(move("sibling", std::nullopt), "ok");
  EXPECT_EQ(parent_of("sibling"), "-");
}

TEST_F(TemplateFolders, DeleteLiftsItsContentsAndNumbersTakenNames) {
  struct Case {
    const char* what;
    std::vector<std::string> top;     // top-level folders besides the deleted one
    std::string deleted;              // its name
    std::vector<std::string> inside;  // its direct sub-folders
    std::vector<std::string> after;   // their names afterwards, in the same order
    uint32_t renamed;
  };
  // Numbered names must also fit in 80 characters. For " 2" the base is cut to 78, leaving 77
  // letters and a space; the expected name has that space trimmed, giving 79 in all. For " 10" the
  // base is cut to 77 letters, and the result is exactly 80.
  const std::string n80 = repeat("n", 77) + "  x";  // 80 characters
  // In the first case "ideas" meets "Ideas" and then "Ideas 2", so it becomes "ideas 3"; the inner
  // "Ideas 2" is itself taken and gets a further number, "Ideas 2 2". In the second case the
  // folder being deleted still occupies its own name, so "work" inside "Work" is renamed.
  std::vector<Case> cases = {
      {"several clashes",
       {"Ideas", "Ideas 2"},
       "Box",
       {"ideas", "Ideas 2"},
       {"ideas 3", "Ideas 2 2"},
       2},
      {"the deleted folder's own name", {}, "Work", {"work"}, {"work 2"}, 1},
      {"free names stay", {"A"}, "Box", {"B", "C"}, {"B", "C"}, 0},
      {"80 characters", {n80}, "Box", {n80}, {repeat("n", 77) + " 2"}, 1},
      {"80 characters, 2 to 9 taken",
       {n80, repeat("n", 77) + " 2", repeat("n", 77) + " 3", repeat("n", 77) + " 4",
        repeat("n", 77) + " 5", repeat("n", 77) + " 6", repeat("n", 77) + " 7",
        repeat("n", 77) + " 8", repeat("n", 77) + " 9"},
       "Box",
       {n80},
       {repeat("n", 77) + " 10"},
       1},
  };
  for (const auto& c : cases) {
    // Each case starts from empty tables, because leftover folders would take names and change the
    // numbering.
    sql("DELETE FROM template_folders; DELETE FROM prompt_templates;");
    for (const auto& name : c.top) create(name);
    std::string box = create_id(c.deleted);
    std::vector<std::string> ids;
    for (const auto& name : c.inside) ids.push_back(create_id(name, box));
    json summary = client.ok("delete_template_folder", R"({"id":")" + box + R"("})");
    EXPECT_EQ(summary, json({{"movedTemplates", 0},
                             {"movedFolders", c.inside.size()},
                             {"renamedFolders", c.renamed}}))
        << c.what;
    // ids follows the order of inside, so index i pairs each sub-folder with its expected name.
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(text("SELECT name FROM template_folders WHERE id = '" + ids[i] + "'"), c.after[i])
          << c.what;
      EXPECT_EQ(parent_of(ids[i]), "-") << c.what;
    }
  }
}

TEST_F(TemplateFolders, DeleteMovesOnlyLiveContentsAndEachWriteMovesItsStamps) {
  std::string box = create_id("Box");
  std::string free = create_id("Free", box);
  std::string renamed = create_id("Taken", box);
  std::string gone = create_id("Gone", box);
  std::string deeper = create_id("Deeper", free);
  // Occupies the name at the top level, so the sub-folder of the same name must be renamed when it
  // is lifted.
  create("Taken");
  client.ok("delete_template_folder", R"({"id":")" + gone + R"("})");
  auto tpl = [&](const char* title) {
    return client
        .ok("create_prompt_template", std::string(R"({"input":{"title":")") + title +
                                          R"(","tags":[],"variables":[],"folderId":")" + box +
                                          R"("}})")["id"]
        .get<std::string>();
  };
  std::string live = tpl("live");
  std::string dead = tpl("dead");
  client.ok("delete_prompt_template", R"({"id":")" + dead + R"("})");
  // All stamps are reset after the setup, including the deletes of "Gone" and the dead template. A
  // stamp that differs later can therefore come only from deleting the box.
  sql(std::string("UPDATE template_folders SET updated_at = '") + OLD + "', local_updated_at = '" +
      OLD + "'; UPDATE prompt_templates SET updated_at = '" + OLD + "', local_updated_at = '" +
      OLD + "'");

  // Counted are the live template and the two live direct sub-folders. The deleted rows and the
  // folder one level further down are not.
  EXPECT_EQ(client.ok("delete_template_folder", R"({"id":")" + box + R"("})"),
            json({{"movedTemplates", 1}, {"movedFolders", 2}, {"renamedFolders", 1}}));
  // Answers two digits, updated_at first and local_updated_at second, with 1 for a stamp that
  // differs from OLD.
  auto stamps = [&](const std::string& table, const std::string& id) {
    return text("SELECT (updated_at <> '" + std::string(OLD) + "') || (local_updated_at <> '" +
                OLD + "') FROM " + table + " WHERE id = '" + id + "'");
  };
  // Being lifted or deleted moves local_updated_at alone; a new name moves updated_at as well.
  // Deleted contents keep pointing at the deleted box, and the deeper folder stays with its own
  // parent, untouched.
  struct Row {
    const char* what;
    std::string table, id, stamps, where;  // where: folder or parent afterwards
  } rows[] = {
      {"live template", "prompt_templates", live, "01", "-"},
      {"deleted template", "prompt_templates", dead, "00", box},
      {"sub-folder, name free", "template_folders", free, "01", "-"},
      {"sub-folder, renamed", "template_folders", renamed, "11", "-"},
      {"deleted sub-folder", "template_folders", gone, "00", box},
      {"deeper folder", "template_folders", deeper, "00", free},
      {"the folder itself", "template_folders", box, "01", "-"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(stamps(r.table, r.id), r.stamps) << r.what;
    const char* col = r.table == "prompt_templates" ? "folder_id" : "parent_id";
    EXPECT_EQ(text(std::string("SELECT coalesce(") + col + ", '-') FROM " + r.table +
                   " WHERE id = '" + r.id + "'"),
              r.where)
        << r.what;
  }
  EXPECT_EQ(text("SELECT is_deleted FROM template_folders WHERE id = '" + box + "'"), "1");
  // Deleting is not repeatable: a folder already marked deleted is answered as missing.
  EXPECT_EQ(client.error("delete_template_folder", R"({"id":")" + box + R"("})"),
            "not found: template folder " + box + " not found");
  EXPECT_EQ(client.error("delete_template_folder", R"({"id":"nope"})"),
            "not found: template folder nope not found");
}

TEST_F(TemplateFolders, CreateRenameAndMoveMoveTheirStamps) {
  json made = create("Made");
  // All three stamps of a new folder must be equal.
  EXPECT_EQ(made["createdAt"], made["updatedAt"]);
  EXPECT_EQ(made["createdAt"], made["localUpdatedAt"]);
  EXPECT_EQ(made["isDeleted"], false);
  EXPECT_TRUE(made["parentId"].is_null());
  std::string target = create_id("Target");
  // The order of the cases matters, since they all act on one folder: the third is a move to the
  // same parent only because the second put the folder there.
  struct Case {
    const char* what;
    const char* command;
    std::string args;
    const char* stamps;  // updated_at moved, local_updated_at moved
  } cases[] = {
      {"rename", "rename_template_folder", R"("name":"Renamed")", "11"},
      {"move into a folder", "move_template_folder", R"("parentId":")" + target + "\"", "01"},
      {"move to the same parent", "move_template_folder", R"("parentId":")" + target + "\"", "00"},
      {"move to the top level", "move_template_folder", R"("parentId":null)", "01"},
  };
  const std::string id = made["id"];
  for (const auto& c : cases) {
    // Resetting before every case keeps the stamps written by the previous one from counting for
    // the next.
    sql(std::string("UPDATE template_folders SET updated_at = '") + OLD +
        "', local_updated_at = '" + OLD + "'");
    client.ok(c.command, R"({"id":")" + id + "\"," + c.args + "}");
    EXPECT_EQ(text("SELECT (updated_at <> '" + std::string(OLD) + "') || (local_updated_at <> '" +
                   OLD + "') FROM template_folders WHERE id = '" + id + "'"),
              c.stamps)
        << c.what;
  }
}

TEST_F(TemplateFolders, ADeleteThatFailsOnItsThirdSubFolderChangesNothing) {
  std::string box = create_id("Box");
  create("b");  // makes the second one take a numbered name first
  std::vector<std::string> subs;
  for (const char* name : {"a", "b", "c", "d"}) subs.push_back(create_id(name, box));
  client.ok("create_prompt_template",
            R"({"input":{"title":"t","tags":[],"variables":[],"folderId":")" + box + R"("}})");
  // RAISE(ABORT) undoes just the statement that fired the trigger, so earlier updates of the same
  // delete are taken back only if the whole delete runs in a transaction.
  sql("CREATE TRIGGER fail_third BEFORE UPDATE ON template_folders WHEN old.id = '" + subs[2] +
      "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  const std::string before = dump();
  EXPECT_EQ(client.error("delete_template_folder", R"({"id":")" + box + R"("})"),
            "database error: injected failure");
  // The dump covers parents, folder names, stamps and deletion flags in both tables, so any
  // leftover of the partial delete would show.
  EXPECT_EQ(dump(), before);
  sql("DROP TRIGGER fail_third");
  // The same delete succeeds once the trigger is gone, with "b" renamed because of the top-level
  // "b".
  EXPECT_EQ(client.ok("delete_template_folder", R"({"id":")" + box + R"("})")["renamedFolders"], 1);
}

// The numbering tries names until one is free; a failing name check must end it, not count as
// a taken name.
TEST_F(TemplateFolders, TheRenamingLoopStopsAtTheFirstDatabaseError) {
  std::string box = create_id("Box");
  create("Taken");
  create_id("Taken", box);
  auto conn = client.conn();
  // Interrupts every name check of the delete.
  struct Injection {
    sqlite3* db;
  } inj{conn->raw()};
  // SQLite calls the handler after every virtual machine instruction, and a non-zero result
  // interrupts the running statement.
  sqlite3_progress_handler(
      conn->raw(), 1,
      [](void* p) -> int {
        auto* inj = static_cast<Injection*>(p);
        // The handler is not told which statement is running, so it goes through all prepared
        // statements of the connection and looks for a busy one whose text is the name check.
        // Matching on "parent_id IS" spares other counts over the table. If that query is
        // reworded, this match must follow, or nothing is interrupted.
        for (sqlite3_stmt* s = sqlite3_next_stmt(inj->db, nullptr); s;
             s = sqlite3_next_stmt(inj->db, s)) {
          if (sqlite3_stmt_busy(s) &&
              std::string_view(sqlite3_sql(s))
                  .starts_with("SELECT COUNT(*) FROM template_folders") &&
              std::string_view(sqlite3_sql(s)).find("parent_id IS") != std::string_view::npos) {
            return 1;
          }
        }
        return 0;
      },
      &inj);
  const std::string before = dump();
  // The repository is called directly because the handler belongs to this one connection; a
  // command might run on another one from the pool.
  auto r =
      db::run_in_transaction(*conn, [&] { return TemplateFolderRepository::delete_(*conn, box); });
  // The handler holds a pointer to the local inj and would stay on the connection, so it is
  // removed before further queries run.
  sqlite3_progress_handler(conn->raw(), 0, nullptr, nullptr);
  ASSERT_FALSE(r.ok());
  // The text of SQLite's own interrupt error, which shows that the loop passed the failure on
  // instead of trying the next number.
  EXPECT_EQ(r.error().text(), "database error: interrupted");
  EXPECT_EQ(dump(), before);
}

TEST_F(TemplateFolders, WalksOverLoopedTreesEnd) {
  // Every shape has x on the loop, so the steps below can use x as parent, target and moved folder
  // alike.
  struct Shape {
    const char* what;
    std::vector<std::pair<std::string, std::string>> rows;  // id, parent
  } shapes[] = {
      {"self-parent", {{"x", "x"}}},
      {"two-cycle", {{"x", "y"}, {"y", "x"}}},
      {"three-cycle", {{"x", "z"}, {"y", "x"}, {"z", "y"}}},
  };
  for (const auto& s : shapes) {
    sql("DELETE FROM template_folders");
    for (const auto& [id, parent] : s.rows) insert(id, "n" + id, parent);
    // Depth of a looped parent, the upward walk and the subtree height all end.
    auto child =
        client.call("create_template_folder", R"({"input":{"name":"child","parentId":"x"}})");
    // Finding the depth of x means going up through parents that never reach a top level; a walk
    // without a bound would hang here.
    EXPECT_TRUE(child.ok) << s.what << ": " << child.text;
    std::string outside = create_id("Outside");
    EXPECT_EQ(move(outside, std::string("x")), "ok") << s.what;
    // Back to the top first: left inside x, the folder would be part of x's subtree, and the next
    // move would be refused as a cycle.
    EXPECT_EQ(move(outside, std::nullopt), "ok") << s.what;
    // The height of x is taken while the loop still exists. The move then replaces x's parent and
    // so breaks the loop, leaving an ordinary tree for the steps that follow.
    EXPECT_EQ(move("x", outside), "ok") << s.what;
    EXPECT_EQ(move("x", std::nullopt), "ok") << s.what;
    EXPECT_TRUE(client.call("delete_template_folder", R"({"id":"x"})").ok) << s.what;
    EXPECT_TRUE(client.call("list_template_folders").ok) << s.what;
  }
}

TEST_F(TemplateFolders, ListsOrderByFoldedNameThenId) {
  insert("b-id", "apple");
  insert("a-id", "Apple");
  insert("c-id", "Banana");
  insert("d-id", "aardvark", "", 1);
  std::string names;
  for (const auto& f : client.ok("list_template_folders"))
    names += f["id"].get<std::string>() + " ";
  // "Apple" and "apple" are equal once folded, so the id decides, although b-id was inserted
  // first. The deleted folder is left out.
  EXPECT_EQ(names, "a-id b-id c-id ");
  sql("UPDATE template_folders SET local_updated_at = CASE id WHEN 'd-id' THEN '2024-01-01 "
      "00:00:00' "
      "WHEN 'c-id' THEN '2024-01-02 00:00:00' ELSE '2024-01-03 00:00:00' END");
  // An empty since comes before every stamp, so all four rows are returned, the deleted one
  // included.
  json dirty = client.ok("list_dirty_template_folders", R"({"since":""})");
  ASSERT_EQ(dirty.size(), 4u);
  EXPECT_EQ(dirty[0]["id"], "d-id");
  EXPECT_EQ(dirty[0]["isDeleted"], true);
  // The bound is exclusive: c-id carries exactly this stamp and is left out, leaving the two rows
  // of 2024-01-03.
  EXPECT_EQ(client.ok("list_dirty_template_folders", R"({"since":"2024-01-02 00:00:00"})").size(),
            2u);
}

TEST_F(TemplateFolders, SyncedRowsMergeNewestFirstAndKeepTheirNameAsItCame) {
  // parentId is absent and the row is still read, while a missing localUpdatedAt is refused below.
  auto row = codec::read<TemplateFolder>(json::parse(
      R"({"id":"s","name":"  Spaced ","createdAt":"2024-01-01 00:00:00",
          "updatedAt":"2024-01-01 00:00:00","localUpdatedAt":"2024-01-05 00:00:00","isDeleted":false})"));
  ASSERT_TRUE(row.ok()) << row.error().text();
  EXPECT_EQ(codec::read<TemplateFolder>(json::parse(R"({"id":"s","name":"n","createdAt":"c",
      "updatedAt":"u","isDeleted":false})"))
                .error()
                .detail(),
            "missing field `localUpdatedAt`");
  EXPECT_EQ(codec::read<TemplateFolder>(json(5)).error().detail(),
            "invalid type: integer `5`, expected struct TemplateFolder");
  auto conn = client.conn();
  // The result is the number of rows written: 1 when the incoming row was taken, 0 when the stored
  // one stays.
  EXPECT_EQ(*TemplateFolderRepository::upsert_from_sync(*conn, *row), 1u);
  TemplateFolder older = *row;
  older.name = "Older";
  // Equal to the stored stamp, so this is the tie: a different name with the same local time does
  // not replace what is there.
  older.local_updated_at = "2024-01-05 00:00:00";
  EXPECT_EQ(*TemplateFolderRepository::upsert_from_sync(*conn, older), 0u);
  // The outer spaces survive: the trimming that applies to names typed by a user is not applied to
  // merged rows.
  EXPECT_EQ(text("SELECT name FROM template_folders"), "  Spaced ");
  older.local_updated_at = "2024-01-06 00:00:00";
  older.is_deleted = true;
  EXPECT_EQ(*TemplateFolderRepository::upsert_from_sync(*conn, older), 1u);
  // The name and the deletion flag arrive together, so a deletion travels as an ordinary newer
  // row.
  EXPECT_EQ(text("SELECT name || is_deleted FROM template_folders"), "Older1");
}

// Two writers on two connections at once: the name check and the insert run in one immediate
// transaction, so the second waits for the first and sees its folder.
TEST_F(TemplateFolders, TwoConnectionsCreatingOneNameGiveOneSuccessAndOneClash) {
  // Which writer comes first is up to the scheduler, so the race is repeated, with a fresh name
  // each round to keep earlier folders from clashing.
  for (int round = 0; round < 10; ++round) {
    std::string name = "Race " + std::to_string(round);
    std::vector<std::string> outcomes(2);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
      // w is captured by value because the loop changes it while the threads run. Each thread
      // writes its own element of outcomes, which is read after both have been joined, so no lock
      // is needed.
      writers.emplace_back([&, w] {
        // The client owns the state, so this shared_ptr gets a deleter that does nothing; an
        // ordinary one would destroy the state when the first thread ends.
        CommandContext ctx{Shell{}, std::shared_ptr<AppState>(&client.state(), [](AppState*) {})};
        auto r = commands::create_template_folder(ctx, NewTemplateFolder{std::nullopt, name});
        outcomes[w] = r.ok() ? "ok" : r.error().text();
      });
    }
    for (auto& t : writers) t.join();
    // Either writer may win. Sorting puts the error first, since "invalid" comes before "ok", and
    // makes the comparison independent of the winner.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes[0], "invalid input: a folder named \"" + name + "\" already exists here");
    EXPECT_EQ(outcomes[1], "ok");
  }
}

}  // namespace
}  // namespace qn

/*
 * Checks how tag translations are saved, reverted, purged, reset and listed, and how the tag index
 * combines them with the tags found on chunks. Tests write rows either through the repository or
 * by plain SQL with back-dated stamps, then read them back through the repository, the index or a
 * command's table entry. Chunk changes made by plain SQL have to be announced before the index is
 * read, which the chunk helper does itself. Two tests use the plain SQL statements as the
 * reference that the index's answers must equal. One test runs a purge on a second thread against
 * a held write lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/state.h"
#include "base/test_hooks.h"
#include "commands/registry.h"
#include "db/connection.h"
#include "kit/library_generator.h"
#include "library/reference/tag_translation_statements.h"
#include "library/tag_index/reads.h"
#include "library/tag_index/tag_index.h"
#include "repositories/chunk_writes.h"
#include "repositories/tag_translation_repository.h"
#include "support/test_support.h"

namespace qn {
namespace {

// The tag index follows the chunk writes, as while the app's state lives.
[[maybe_unused]] const bool following = test::follow_chunk_writes_throughout();

using Repo = TagTranslationRepository;
using Strings = std::vector<std::string>;
namespace statements = tag_translation_statements;

// Three different days, so a wrong column shows up in a comparison. The local stamp is the latest
// of them, so a value greater than it is newer than all three.
const char* OLD_CREATED = "2000-01-01 00:00:00";
const char* OLD_UPDATED = "2000-01-02 00:00:00";
const char* OLD_LOCAL = "2000-01-03 00:00:00";

class TagTranslations : public ::testing::Test {
 protected:
  // Destroyed in reverse order: the connection first, then the pool, then the folder with the
  // database.
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = *pool.get();
  // Numbers the chunks a test inserts, which keeps their ids unique: chunk1, chunk2 and so on.
  int chunks = 0;

  // A fatal assertion in a helper ends only the helper, not the test that called it, and it needs
  // a function that returns void. The same holds for the row and chunk helpers below.
  void exec(const std::string& sql) { ASSERT_TRUE(conn->exec(sql).ok()) << sql; }

  // Goes through the repository, so precedence, backup and stamping rules apply, unlike the plain
  // insert below. It returns a value and so can't use a fatal assertion; a failed save is reported
  // and gives an empty translation.
  TagTranslation save(const std::string& tag, const std::string& language, const std::string& text,
                      const std::string& source) {
    auto r = Repo::save(*conn, {tag, language, text, source});
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : TagTranslation{};
  }

  // A stored row with back-dated stamps, so a test can tell whether a write moved them.
  void put(const std::string& tag, const std::string& language, const std::string& text,
           const std::string& source, bool deleted = false,
           const std::optional<std::string>& previous = std::nullopt,
           const std::optional<std::string>& previous_source = std::nullopt) {
    // Bypasses the repository, so a test can store states that a save would not produce, such as a
    // tombstone that still has a backup. The values are bound by position and must follow the
    // column list.
    auto stmt = *conn->prepare(
        "INSERT INTO tag_translations (tag_en, language, translated_text, source, created_at, "
        "updated_at, previous_text, previous_source, local_updated_at, is_deleted) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    ASSERT_TRUE(stmt.bind_all(tag, language, text, source, OLD_CREATED, OLD_UPDATED, previous,
                              previous_source, OLD_LOCAL, deleted)
                    .ok());
    ASSERT_TRUE(stmt.exec().ok());
  }

  // The whole stored row, tombstones included.
  std::optional<TagTranslationBundleRow> row(const std::string& tag,
                                             const std::string& language = "ko") {
    // The sync listing is used because it returns tombstones and backups, which the cached lookup
    // does not.
    auto rows = Repo::list_dirty_since(*conn, "");
    EXPECT_TRUE(rows.ok());
    for (auto& r : *rows) {
      if (r.tag_en == tag && r.language == language) return r;
    }
    return std::nullopt;
  }

  // One chunk of image `image` created at `at`, carrying the tags given as (key, casing).
  void chunk(const std::string& at, const std::vector<std::pair<std::string, std::string>>& tags,
             bool deleted = false, const std::string& image = "img") {
    // Several chunks may share an image, so inserting it again must be harmless.
    exec("INSERT OR IGNORE INTO source_images (id, image_local_path) VALUES ('" + image +
         "', 'images/" + image + ".png')");
    std::string id = "chunk" + std::to_string(++chunks);
    exec(
        "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, created_at, "
        "is_deleted) VALUES ('" +
        id + "', '" + image + "', 'SUBJECT', 'x', '" + at + "', " + (deleted ? "1" : "0") + ")");
    // The key and the casing are stored separately: the index groups by key, while the casing is
    // what gets displayed. Deleted chunks get their tag rows too, so that reads have something to
    // filter out.
    for (const auto& [key, casing] : tags) {
      auto stmt = *conn->prepare(
          "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, "
          "?2, ?3)");
      ASSERT_TRUE(stmt.bind_all(id, key, casing).ok());
      ASSERT_TRUE(stmt.exec().ok());
    }
    // Plain SQL doesn't tell the index that chunks changed. The call comes after the tag rows, so
    // the next read takes in the complete chunk.
    chunk_writes::note_chunk_write(*conn);
  }

  // The processing list holds the keys a caller is translating at the moment; those tags are
  // ranked first. On failure the error is reported and an empty page returned, so the caller's own
  // checks still run.
  TagTranslationStatusPage status(const std::string& search = "", const Strings& processing = {},
                                  uint32_t offset = 0, uint32_t limit = 50,
                                  const std::string& language = "ko") {
    auto r = tag_index::list_translation_status(*conn, language, search, processing, offset, limit);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : TagTranslationStatusPage{};
  }

  // The excluded keys are left out of the total as well as the list.
  UntranslatedTagBacklog backlog(const Strings& exclude = {}, uint32_t limit = 50,
                                 const std::string& language = "ko") {
    auto r = tag_index::get_untranslated_backlog(*conn, language, exclude, limit);
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : UntranslatedTagBacklog{};
  }

  static Strings keys(const TagTranslationStatusPage& page) {
    Strings out;
    for (const auto& r : page.rows) out.push_back(r.tag_key);
    return out;
  }

  // Runs a command through its table entry: argument decoding, body and result writing.
  commands::Outcome call(const std::string& name, const std::string& args) {
    // The state is built on the test's own pool, so a command works on the same database as the
    // fixture's connection.
    auto state = std::make_shared<AppState>(pool, nullptr);
    CommandContext ctx{Shell{dir.str(), dir.str()}, state};
    // The lookup's answer is used without a check, so the name must be one in the command table.
    return commands::find_command(name)->invoke(ctx, nlohmann::json::parse(args));
  }
};

// Runs 5 stored sources, live or deleted, against 5 incoming ones: 50 saves. Each has a row with
// an older backup, so that keeping, replacing and clearing the backup can be told apart.
TEST_F(TagTranslations, SaveFollowsThePrecedenceOfEveryStoredAndIncomingSource) {
  const Strings sources = {"manual", "cloud", "local_llm", "dictionary", "unknown"};
  for (const auto& stored : sources) {
    for (bool tombstone : {false, true}) {
      for (const auto& incoming : sources) {
        // The tag names its combination, such as "cloud live manual", which gives each its own
        // row.
        std::string tag = stored;
        tag += tombstone ? " tombstone " : " live ";
        tag += incoming;
        SCOPED_TRACE(tag);
        put(tag, "ko", "stored text", stored, tombstone, "older", "dictionary");
        TagTranslation answered = save(tag, "ko", "incoming text", incoming);
        auto now = row(tag);
        ASSERT_TRUE(now);
        // When the stored row wins: a live manual text yields only to another manual one, and a
        // live cloud text resists local_llm and dictionary but not "unknown". A tombstone protects
        // nothing, whatever its source.
        bool kept = !tombstone &&
                    ((stored == "manual" && incoming != "manual") ||
                     (stored == "cloud" && (incoming == "local_llm" || incoming == "dictionary")));
        // True for kept rows, which were live already, and for tombstones, which a save revives.
        // The creation time stays in both cases because the row is updated, not replaced by a new
        // one.
        EXPECT_FALSE(now->is_deleted);
        EXPECT_EQ(now->created_at, OLD_CREATED);
        if (kept) {
          // A refused save is no error. It answers the stored row, so the caller learns which text
          // is in force.
          EXPECT_EQ(answered, (TagTranslation{tag, "ko", "stored text", stored, OLD_CREATED}));
          EXPECT_EQ(now->updated_at, OLD_UPDATED);
          EXPECT_EQ(now->local_updated_at, OLD_LOCAL);
          EXPECT_EQ(now->previous_text, "older");
          EXPECT_EQ(now->previous_source, "dictionary");
          continue;
        }
        EXPECT_EQ(answered, (TagTranslation{tag, "ko", "incoming text", incoming, OLD_CREATED}));
        // Later than the latest back-dated stamp, so the time was set by this save.
        EXPECT_GT(*now->updated_at, OLD_LOCAL);
        EXPECT_EQ(now->local_updated_at, *now->updated_at);
        std::optional<std::string> backup_text;
        std::optional<std::string> backup_source;
        // The backup after an accepted save. A manual text over a live machine text stores that
        // text and its source: "stored text" and "cloud" for a cloud row.
        if (!tombstone && incoming == "manual" && stored != "manual") {
          backup_text = "stored text";
          backup_source = stored;
        } else if (!tombstone && incoming == "manual") {
          // A manual text over a manual one keeps the backup already there, so repeated edits
          // don't lose the last machine text. In the remaining cases, a non-manual save or a
          // revived tombstone, the backup is cleared.
          backup_text = "older";
          backup_source = "dictionary";
        }
        EXPECT_EQ(now->previous_text, backup_text);
        EXPECT_EQ(now->previous_source, backup_source);
      }
    }
  }
}

TEST_F(TagTranslations, ANewRowGetsFreshStampsAndNoBackup) {
  TagTranslation saved = save("red hair", "ko", "빨간 머리", "manual");
  auto now = row("red hair");
  ASSERT_TRUE(now);
  EXPECT_EQ(saved.created_at, now->created_at);
  // A new row takes one time for its three stamps, so a caller can tell that it was never changed.
  EXPECT_EQ(now->updated_at, now->created_at);
  EXPECT_EQ(now->local_updated_at, now->created_at);
  EXPECT_EQ(now->previous_text, std::nullopt);
  EXPECT_EQ(now->previous_source, std::nullopt);
  // Keys and languages are taken exactly as given.
  save("Red Hair", "KO", "다른 행", "cloud");
  // Two rows rather than one updated row: "Red Hair" with "KO" doesn't match "red hair" with "ko".
  ASSERT_EQ(Repo::list_dirty_since(*conn, "")->size(), 2u);
}

TEST_F(TagTranslations, AManualEditCycleKeepsOneBackupAndRevertSwapsIt) {
  // The status list is built from tags on chunks, so the translation would not show up there
  // without this one.
  chunk("2025-01-01 00:00:00", {{"sky", "sky"}});
  save("sky", "ko", "구름", "cloud");
  save("sky", "ko", "수동 1", "manual");
  EXPECT_EQ(row("sky")->previous_text, "구름");
  EXPECT_EQ(row("sky")->previous_source, "cloud");
  EXPECT_EQ(status().rows.at(0).previous_text, "구름");
  save("sky", "ko", "수동 2", "manual");
  // Still the cloud text, not the first manual one: a second edit must not push the machine text
  // out of the backup.
  EXPECT_EQ(row("sky")->previous_text, "구름");

  // The two texts change places together with their sources. The row is then a cloud row, and
  // since only manual rows can be reverted, a second revert right away would answer false.
  ASSERT_TRUE(*Repo::revert_manual(*conn, "sky", "ko"));
  auto reverted = *row("sky");
  EXPECT_EQ(reverted.translated_text, "구름");
  EXPECT_EQ(reverted.source, "cloud");
  EXPECT_EQ(reverted.previous_text, "수동 2");
  EXPECT_EQ(reverted.previous_source, "manual");
  // The row does hold a backup now, but the status list shows one just for manual rows, where a
  // revert is possible.
  EXPECT_EQ(status().rows.at(0).previous_text, std::nullopt);

  // The restored cloud row keeps its protection and its backup against the dictionary...
  save("sky", "ko", "사전", "dictionary");
  // Compares the whole row, so the refused dictionary text moved no stamp either.
  EXPECT_EQ(*row("sky"), reverted);
  // ...a cloud save replaces it and clears the backup, and a new edit backs it up again.
  save("sky", "ko", "새 구름", "cloud");
  EXPECT_EQ(row("sky")->previous_text, std::nullopt);
  save("sky", "ko", "수동 3", "manual");
  EXPECT_EQ(row("sky")->previous_text, "새 구름");
  EXPECT_EQ(row("sky")->previous_source, "cloud");
}

// A revert needs a live manual row in the asked language with both a backup text and a backup
// source. Each stored row here lacks one of these, and "missing" has no row.
TEST_F(TagTranslations, RevertWithNothingToRestoreAnswersFalseAndChangesNothing) {
  put("manual without backup", "ko", "m", "manual");
  put("manual without backup source", "ko", "m", "manual", false, "old", std::nullopt);
  put("manual tombstone", "ko", "m", "manual", true, "old", "cloud");
  put("cloud with backup", "ko", "c", "cloud", false, "old", "cloud");
  put("other language", "ja", "m", "manual", false, "old", "cloud");
  for (const char* tag : {"manual without backup", "manual without backup source",
                          "manual tombstone", "cloud with backup", "other language", "missing"}) {
    SCOPED_TRACE(tag);
    // Looks the one Japanese row up under its own language; otherwise it would be absent before
    // and after, and the comparison would prove nothing.
    auto before = row(tag, tag == std::string("other language") ? "ja" : "ko");
    auto r = Repo::revert_manual(*conn, tag, "ko");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    EXPECT_EQ(row(tag, tag == std::string("other language") ? "ja" : "ko"), before);
  }
}

TEST_F(TagTranslations, ABatchIsSavedWholeOrNotAtAll) {
  // Makes the database refuse the third of the four entries, after two have been accepted, so that
  // an earlier write has to be rolled back. Entries with other tags are not affected by it.
  exec(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON tag_translations WHEN NEW.tag_en = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");
  auto failed = call("save_tag_translations", R"({"translations":[
    {"tagEn":"a","language":"ko","translatedText":"가","source":"cloud"},
    {"tagEn":"b","language":"ja","translatedText":"ビ","source":"cloud"},
    {"tagEn":"boom","language":"ko","translatedText":"x","source":"cloud"},
    {"tagEn":"c","language":"ko","translatedText":"다","source":"cloud"}]})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json_text, R"("database error: boom refused")");
  // Neither "a" nor "b" remains, although both were written before the failing entry.
  EXPECT_TRUE(Repo::list_dirty_since(*conn, "")->empty());

  auto empty = call("save_tag_translations", R"({"translations":[]})");
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.json_text, "[]");

  // One result per entry in input order, each as stored: the kept manual row comes back.
  put("kept", "ko", "손질", "manual");
  auto saved = call("save_tag_translations", R"({"translations":[
    {"tagEn":"b","language":"ja","translatedText":"ビ","source":"cloud"},
    {"tagEn":"kept","language":"ko","translatedText":"x","source":"cloud"},
    {"tagEn":"a","language":"ko","translatedText":"가","source":"dictionary"}]})");
  ASSERT_TRUE(saved.ok) << saved.json_text;
  auto rows = nlohmann::json::parse(saved.json_text);
  ASSERT_EQ(rows.size(), 3u);
  // "b" comes first as in the input, where sorting by key would have put "a" there.
  EXPECT_EQ(rows[0]["tagEn"], "b");
  EXPECT_EQ(rows[0]["language"], "ja");
  EXPECT_EQ(rows[1]["translatedText"], "손질");
  EXPECT_EQ(rows[1]["source"], "manual");
  // The old creation time shows that this is the stored manual row and not the refused entry
  // echoed back.
  EXPECT_EQ(rows[1]["createdAt"], OLD_CREATED);
  EXPECT_EQ(rows[2]["source"], "dictionary");
}

// A translation is a tag's text: its key, its text and its backup are held to a tag's bound, by
// the saves and by the synced merge alike, and a refused batch stores nothing.
TEST_F(TagTranslations, ARowPastTheTagBoundIsRefusedAndNothingOfItsBatchIsStored) {
  // "é" takes two bytes in UTF-8, so this is 200 characters in 400 bytes. It is accepted below,
  // which shows that the bound counts characters and not bytes.
  std::string two_byte;
  for (int i = 0; i < 200; ++i) two_byte += "é";
  const std::string key_past = std::string(201, 'k');
  // An overlong key is quoted by its first 24 characters and an ellipsis, which keeps the message
  // short. The quotes are escaped because a command answers its error as a JSON string.
  const std::string refused_key = R"("invalid input: the tag \")" + std::string(24, 'k') +
                                  R"(…\" is longer than 200 characters")";
  const std::string refused_text =
      R"("invalid input: the translation of \"sky\" is longer than 200 characters")";
  // Gives only the fields that differ from a valid entry for "sky"; they are laid over that entry
  // before the call.
  struct Case {
    std::string name;
    nlohmann::json entry;
    std::string error;  // "" when the batch is stored
  } cases[] = {
      {"a translation of 5,000,000 characters",
       {{"translatedText", std::string(5'000'000, 'a')}},
       refused_text},
      {"a translation of 201 characters", {{"translatedText", two_byte + "é"}}, refused_text},
      {"a tag key of 201 characters", {{"tagEn", key_past}}, refused_key},
      {"both at 200 characters", {{"tagEn", two_byte}, {"translatedText", two_byte}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty table, so the row counts below belong to this batch.
    exec("DELETE FROM tag_translations");
    nlohmann::json entry = {
        {"tagEn", "sky"}, {"language", "ko"}, {"translatedText", "하늘"}, {"source", "local_llm"}};
    entry.update(c.entry);
    // A valid entry ahead of the tested one. If each entry were checked and stored in turn, "sea"
    // would survive a refusal.
    nlohmann::json first = {
        {"tagEn", "sea"}, {"language", "ko"}, {"translatedText", "바다"}, {"source", "local_llm"}};
    auto out =
        call("save_tag_translations", nlohmann::json{{"translations", {first, entry}}}.dump());
    EXPECT_EQ(out.ok, c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(out.json_text, c.error);
      EXPECT_TRUE(Repo::list_dirty_since(*conn, "")->empty());
    } else {
      EXPECT_EQ(Repo::list_dirty_since(*conn, "")->size(), 2u);
    }
  }

  exec("DELETE FROM tag_translations");
  // The text itself is valid; only the backup, 201 characters of "p", is too long. The merge must
  // check it too, because a revert would make it the row's text.
  TagTranslationBundleRow row{
      "sky",    "ko",      "하늘", "cloud", OLD_CREATED, std::nullopt, std::string(201, 'p'),
      "manual", OLD_LOCAL, false};
  auto merged = Repo::upsert_from_sync(*conn, row);
  ASSERT_FALSE(merged.ok());
  // An overlong backup gives the same message as an overlong text, naming the tag.
  EXPECT_EQ(merged.error().text(),
            "invalid input: the translation of \"sky\" is longer than 200 characters");
  EXPECT_TRUE(Repo::list_dirty_since(*conn, "")->empty());
}

TEST_F(TagTranslations, GetCachedAnswersOnlyLiveRowsOfTheLanguageForExactKeys) {
  put("red", "ko", "빨강", "cloud");
  put("blank", "ko", " ", "local_llm");
  put("gone", "ko", "없음", "cloud", true);
  put("red", "ja", "赤", "cloud");
  put("Blue", "ko", "파랑", "cloud");
  // The keys to look up, and the keys expected among the answered rows in sorted order.
  struct Case {
    const char* name;
    Strings tags;
    Strings expected;  // tag keys answered
  } cases[] = {
      {"empty list", {}, {}},
      {"live row, blank text as stored", {"red", "blank"}, {"blank", "red"}},
      {"tombstone and missing keys are absent", {"gone", "never"}, {}},
      {"keys match exactly", {"blue", "BLUE"}, {}},
      {"a key given twice answers once", {"red", "red"}, {"red"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Repo::get_cached(*conn, c.tags, "ko");
    ASSERT_TRUE(r.ok()) << r.error().text();
    Strings got;
    for (const auto& t : *r) {
      EXPECT_EQ(t.language, "ko");
      got.push_back(t.tag_en);
    }
    // Sorted here because these cases are about which rows are answered; the next test checks the
    // order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
  }
  auto blank = *Repo::get_cached(*conn, {"blank"}, "ko");
  EXPECT_EQ(blank.at(0), (TagTranslation{"blank", "ko", " ", "local_llm", OLD_CREATED}));
}

TEST_F(TagTranslations, GetCachedOfManyKeysAnswersEachStoredKeyOnceInKeyOrder) {
  // More keys than one lookup statement takes, given in reverse and twice, every third stored.
  Strings keys;
  Strings expected;
  // The number is padded to three digits so that byte order equals numeric order: "tag 099" comes
  // before "tag 100". Every third key from 0 to 699 is stored, 234 of them.
  for (int i = 0; i < 700; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "tag %03d", i);
    keys.emplace_back(key);
    if (i % 3 == 0) {
      put(key, "ko", "번역", "cloud");
      expected.emplace_back(key);
    }
  }
  put("한글", "ko", "한글", "manual");  // sorts after ASCII, byte-wise
  keys.emplace_back("한글");
  expected.emplace_back("한글");
  Strings asked(keys.rbegin(), keys.rend());
  // Asks for 701 different keys twice, 1,402 in all. The two copies of a key can fall into
  // different lookup statements, so removing duplicates within one statement is not enough.
  asked.insert(asked.end(), keys.begin(), keys.end());
  auto r = Repo::get_cached(*conn, asked, "ko");
  ASSERT_TRUE(r.ok()) << r.error().text();
  Strings got;
  for (const auto& t : *r) got.push_back(t.tag_en);
  // Compares in order: the rows must come back sorted by key over the whole answer, not just
  // within each lookup.
  EXPECT_EQ(got, expected);
}

// A key counts as untranslated when it has no live translation in the language or one that is
// blank after spaces are trimmed. Keys are ordered by their newest live chunk, then the later
// chunk row, then the key.
TEST_F(TagTranslations, BacklogListsUntranslatedKeysOnLiveChunksNewestFirst) {
  // Same second for the two chunks of "b" and "c"; "c" is on the later row.
  chunk("2025-01-01 00:00:00", {{"old", "Old"}, {"translated", "translated"}});
  chunk("2025-01-02 00:00:00", {{"b", "b"}});
  chunk("2025-01-02 00:00:00", {{"c", "c"}, {"z", "z"}, {"a", "a"}});
  chunk("2025-01-03 00:00:00", {{"only deleted", "x"}}, /*deleted=*/true);
  chunk("2025-01-04 00:00:00", {{"tombstone", "t"}, {"blank", "b"}, {"tabs", "t"}});
  put("translated", "ko", "번역", "cloud");
  put("tombstone", "ko", "묘비", "cloud", true);
  put("blank", "ko", "  ", "local_llm");
  put("tabs", "ko", "\t", "local_llm");
  put("old", "ja", "古い", "cloud");

  auto all = backlog();
  // Nine keys are on live chunks. "translated" drops out, and so does "tabs", because a tab is not
  // trimmed away and counts as text. That leaves 7, and the key of the deleted chunk is never
  // counted.
  EXPECT_EQ(all.total, 7);
  // "blank" and "tombstone" share the newest chunk and follow key order. "a", "c" and "z" precede
  // "b" because their chunk, though of the same second, was inserted later.
  EXPECT_EQ(all.tag_keys, (Strings{"blank", "tombstone", "a", "c", "z", "b", "old"}));
  EXPECT_EQ(backlog({}, 2).tag_keys, (Strings{"blank", "tombstone"}));

  auto none = backlog({}, 0);
  // The total is counted apart from the page, so it holds even when no keys are asked for.
  EXPECT_EQ(none.total, 7);
  EXPECT_TRUE(none.tag_keys.empty());

  auto excluded = backlog({"blank", "c", "not a tag"});
  // Two of the seven are excluded; the third name is no known tag and takes nothing off the total.
  EXPECT_EQ(excluded.total, 5);
  EXPECT_EQ(excluded.tag_keys, (Strings{"tombstone", "a", "z", "b", "old"}));

  // Of the nine keys only "old" has a Japanese text, which leaves 8; none has a Spanish one, which
  // leaves 9.
  EXPECT_EQ(backlog({}, 50, "ja").total, 8);
  EXPECT_EQ(backlog({}, 50, "es").total, 9);

  // A chunk written after a read is in the next one.
  chunk("2025-01-05 00:00:00", {{"newest", "Newest"}, {"translated", "translated"}});
  // "translated" is on the newest chunk as well but has its text, so it stays out and the next key
  // is "blank" again.
  EXPECT_EQ(backlog({}, 2).tag_keys, (Strings{"newest", "blank"}));
  EXPECT_EQ(backlog().total, 8);
}

TEST_F(TagTranslations, StatusListRanksOrdersAndSearchesTheTags) {
  chunk("2025-01-01 00:00:00", {{"alpha", "Alpha"}, {"100%", "100%"}});
  // Gives "alpha" a second casing and a later chunk. The smallest casing is shown, and "ALPHA"
  // sorts before "Alpha" because capitals come first in byte order. The later chunk row also
  // places "alpha" ahead of "100%".
  chunk("2025-01-01 00:00:00", {{"alpha", "ALPHA"}, {"a_b", "a_b"}}, false, "img2");
  chunk("2025-01-02 00:00:00", {{"axb", "axb"}, {"back\\slash", "back\\slash"}});
  chunk("2025-01-03 00:00:00", {{"busy", "busy"}, {"done late", "done late"}});
  chunk("2025-01-04 00:00:00", {{"done early", "done early"}, {"1000", "1000"}});
  chunk("2025-01-05 00:00:00", {{"only deleted", "only deleted"}}, /*deleted=*/true);
  put("done early", "ko", "이른", "cloud");
  put("done late", "ko", "Été", "manual", false, "이전", "cloud");
  put("busy", "ko", "바쁨", "local_llm");
  exec(
      "UPDATE tag_translations SET updated_at = '2025-02-01 00:00:00' WHERE tag_en = "
      "'done early'");
  exec(
      "UPDATE tag_translations SET updated_at = '2025-03-01 00:00:00' WHERE tag_en = "
      "'done late'");

  // Processing first (translated or not), then pending by newest chunk, its row id and key,
  // then completed by the last change of the translation.
  const Strings order = {"busy",  "1000", "axb",       "back\\slash", "a_b",
                         "alpha", "100%", "done late", "done early"};
  // "not a tag" is on no chunk, so naming it as processing adds no row: the total stays 9.
  auto page = status("", {"busy", "not a tag"});
  EXPECT_EQ(page.total, 9);
  EXPECT_EQ(keys(page), order);
  // "busy" already has a translation but is reported as processing, with its text still shown.
  EXPECT_EQ(page.rows[0], (TagTranslationStatusRow{"busy", "busy", "바쁨", "local_llm",
                                                   "processing", std::nullopt}));
  EXPECT_EQ(page.rows[5], (TagTranslationStatusRow{"alpha", "ALPHA", std::nullopt, std::nullopt,
                                                   "pending", std::nullopt}));
  EXPECT_EQ(page.rows[7], (TagTranslationStatusRow{"done late", "done late", "Été", "manual",
                                                   "completed", "이전"}));
  // Left out of the batch, "busy" falls back to completed. Its change time is from the year 2000,
  // so it comes last.
  EXPECT_EQ(status().rows.back().status, "completed");  // "busy" when not in the batch

  // The characters that are wildcards in a LIKE pattern must match themselves: "_" finds "a_b" but
  // not "axb". Spaces and tabs around the search are dropped, so a search of nothing else lists
  // all nine tags.
  struct Search {
    const char* search;
    Strings expected;
  } searches[] = {
      {"%", {"100%"}},
      {"_", {"a_b"}},
      {"\\", {"back\\slash"}},
      {" \t ",
       {"busy", "1000", "axb", "back\\slash", "a_b", "alpha", "100%", "done late", "done early"}},
      {"  ALPHA ", {"alpha"}},
      {"이른", {"done early"}},
      {"TÉ", {"done late"}},  // the search is lower-cased, the translation's ASCII too
      {"été", {}},            // but the database folds no letter outside ASCII
      {"zzz", {}},
  };
  for (const auto& s : searches) {
    SCOPED_TRACE(s.search);
    auto found = status(s.search, {"busy"});
    EXPECT_EQ(keys(found), s.expected);
    // The total counts the matches, not the tags in the library.
    EXPECT_EQ(found.total, static_cast<int32_t>(s.expected.size()));
  }

  // An offset past the end is moved back to the start of the last page. With nine rows and a limit
  // of 4 pages start at 0, 4 and 8, so offset 9 shows the ninth row; with a limit of 3 it shows
  // rows seven to nine.
  struct Window {
    uint32_t offset, limit;
    Strings expected;
  } windows[] = {
      {0, 2, {"busy", "1000"}},
      {8, 4, {"done early"}},
      {9, 4, {"done early"}},    // past the end: the last page
      {100, 4, {"done early"}},  // far past the end
      {9, 3, {"100%", "done late", "done early"}},
      {3, 0, {}},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(std::to_string(w.offset) + " " + std::to_string(w.limit));
    auto got = status("", {"busy"}, w.offset, w.limit);
    EXPECT_EQ(got.total, 9);
    EXPECT_EQ(keys(got), w.expected);
  }
  // With no match there is no last page to move to, so a far offset must give an empty page and
  // not an error.
  auto nothing = status("zzz", {}, 50, 50);
  EXPECT_EQ(nothing.total, 0);
  EXPECT_TRUE(nothing.rows.empty());
}

TEST_F(TagTranslations, StatusAndBacklogEqualThePlainStatementsOnAGeneratedLibrary) {
  // A library large enough for ties, recased tags and special characters to occur together, where
  // the small tests above check them one at a time.
  bench::ChunkLibraryOptions opts;
  opts.images = 60;  // 1,020 chunks
  opts.vocabulary = 400;
  opts.personas = 0;
  opts.seconds_between_images = 1;  // one second per image, so row ids break many ties
  opts.recased_share = 0.3;
  opts.special_word_every = 7;
  auto lib = bench::generate_chunk_library(*conn, opts);
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  ASSERT_TRUE(bench::generate_tag_translations(*conn, *lib).ok());
  // Deleted chunks that keep their tag rows, and creation times the database orders by type:
  // null, numbers, texts.
  exec("UPDATE prompt_chunks SET is_deleted = 1 WHERE rowid % 13 = 0");
  // The updates overlap on purpose of the modulus alone: a row such as 551, divisible by both 29
  // and 19, first becomes null and then a number.
  exec("UPDATE prompt_chunks SET created_at = NULL WHERE rowid % 29 = 0");
  exec("UPDATE prompt_chunks SET created_at = 20250101 WHERE rowid % 19 = 0");
  exec("UPDATE prompt_chunks SET created_at = 1.5 WHERE rowid % 23 = 0");
  // Translations without any time, which come after every other completed one.
  exec("UPDATE tag_translations SET created_at = NULL, updated_at = NULL WHERE rowid % 31 = 0");
  // The chunks were changed by plain SQL, so the index must be told before it is compared with the
  // statements.
  chunk_writes::note_chunk_write(*conn);
  // The index answers, not the statements it falls back to.
  auto live = tag_index::live_tags(*conn);
  ASSERT_TRUE(live.ok());
  // If the index didn't hold these keys it would fall back to the statements, and the comparisons
  // below would set the statements against themselves.
  ASSERT_TRUE((*live)->keys_in_store_form());

  const auto& words = lib->tags_by_rank;
  const Strings searches = {"", "ka", "%", "_", "\\", "tr ", "  KA  ", "DÉ", "tr lo", "zzz"};
  // No keys, or three real tags plus one unknown. The same lists serve as processing keys for the
  // status page and as exclusions for the backlog.
  const std::vector<Strings> key_lists = {{}, {words[0], words[1], words[8], "no such tag"}};
  // Offset and limit: an ordinary page, a short first and second page, a limit beyond the rest, a
  // limit of zero, and an offset meant to run past the end.
  const std::pair<uint32_t, uint32_t> windows[] = {{0, 50},    {0, 7}, {7, 7},
                                                   {14, 1000}, {2, 0}, {5000, 10}};
  size_t rows = 0;
  for (const char* language : {"ko", "ja", "es"}) {
    for (const auto& search : searches) {
      for (const auto& processing : key_lists) {
        for (auto [offset, limit] : windows) {
          SCOPED_TRACE(std::string(language) + " [" + search + "] " + std::to_string(offset) + "/" +
                       std::to_string(limit) + " " + std::to_string(processing.size()));
          auto expected =
              statements::status_page(*conn, language, search, processing, offset, limit);
          ASSERT_TRUE(expected.ok()) << expected.error().text();
          EXPECT_EQ(status(search, processing, offset, limit, language), *expected);
          // Counts the compared rows, so the check after the loops can show that the agreement was
          // not reached on empty pages.
          rows += expected->rows.size();
        }
      }
    }
    for (const auto& exclude : key_lists) {
      for (uint32_t limit : {0u, 1u, 20u, 1000u}) {
        SCOPED_TRACE(std::string(language) + " backlog " + std::to_string(limit));
        auto expected = statements::untranslated_backlog(*conn, language, exclude, limit);
        ASSERT_TRUE(expected.ok()) << expected.error().text();
        EXPECT_EQ(backlog(exclude, limit, language), *expected);
      }
    }
  }
  EXPECT_GT(rows, 5000u);
  // The searches for special characters must find something, or their comparisons above would have
  // matched empty with empty.
  for (const char* special : {"%", "_", "\\"}) EXPECT_GT(status(special).total, 0) << special;
}

// SQLite columns can hold values of another type than the one declared, and it orders numbers
// before texts and texts before bytes. Answers must follow that order even where the index is made
// for plain text.
TEST_F(TagTranslations, ValuesOutsideTheStoresFormGiveThePlainStatementsAnswers) {
  chunk("2025-01-01 00:00:00", {{"b", "b"}, {"c", "c"}});
  chunk("2025-01-02 00:00:00", {{"b", "B"}, {"d", "d"}});
  put("c", "ko", "씨", "cloud");
  put("d", "ko", "디", "manual", false, "이전", "cloud");
  // Each change is undone before the next; every answer must equal the statements' (or fail
  // with the same error).
  struct Change {
    // A statement that brings one odd value into the tables, and the one that takes it out again
    // before the next case.
    const char* change;
    const char* undo;
  } changes[] = {
      // A casing stored as bytes, which sorts above every text casing of its key.
      {"UPDATE chunk_tags SET tag_en = CAST(tag_en AS BLOB) WHERE tag_en = 'B'",
       "UPDATE chunk_tags SET tag_en = CAST(tag_en AS TEXT) WHERE tag_key = 'b'"},
      // A translation changed at a time stored as a number, which sorts below every text.
      {"UPDATE tag_translations SET updated_at = 20250101 WHERE tag_en = 'c'",
       "UPDATE tag_translations SET updated_at = NULL WHERE tag_en = 'c'"},
      // A backup stored as bytes, which the list cannot read as text.
      {"UPDATE tag_translations SET previous_text = CAST(previous_text AS BLOB) WHERE tag_en = "
       "'d'",
       "UPDATE tag_translations SET previous_text = CAST(previous_text AS TEXT) WHERE tag_en = "
       "'d'"},
  };
  // Compares both reads with the plain statements. A read that fails is acceptable if the
  // statement fails too, and then the error texts must match.
  auto agree = [&] {
    for (const char* search : {"", "b"}) {
      auto got = tag_index::list_translation_status(*conn, "ko", search, {}, 0, 50);
      auto expected = statements::status_page(*conn, "ko", search, {}, 0, 50);
      ASSERT_EQ(got.ok(), expected.ok());
      if (got.ok()) {
        EXPECT_EQ(*got, *expected);
      } else {
        EXPECT_EQ(got.error().text(), expected.error().text());
      }
    }
    EXPECT_EQ(backlog(), *statements::untranslated_backlog(*conn, "ko", {}, 50));
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    exec(c.change);
    // Needed after the change and again after its undo; otherwise the index could still answer
    // from the earlier state.
    chunk_writes::note_chunk_write(*conn);
    agree();
    exec(c.undo);
    chunk_writes::note_chunk_write(*conn);
  }
  // The smallest casing of a key is the text one when another is stored as bytes.
  exec(changes[0].change);
  chunk_writes::note_chunk_write(*conn);
  // As text, "B" would win over "b" in byte order. Stored as bytes it sorts above every text, so
  // "b" is shown.
  EXPECT_EQ(status("b").rows.at(0).tag_en, "b");
}

TEST_F(TagTranslations, PurgeFollowsTheSharedScriptCases) {
  auto cases =
      nlohmann::json::parse(test::read_file(QN_FIXTURES_DIR "/translation_script_cases.json"));
  std::map<std::string, uint32_t> invalid;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Alternates two machine sources, since a purge applies to both; manual rows would be spared
    // and spoil the counts.
    put("case " + std::to_string(i), c["language"], c["text"], i % 2 ? "cloud" : "local_llm");
    // Adding zero still creates the language's entry, so a language with no invalid case is purged
    // below as well and must answer 0.
    invalid[c["language"]] += c["invalid"].get<bool>() ? 1 : 0;
  }
  for (const auto& [language, count] : invalid) {
    auto purged = Repo::purge_invalid(*conn, language);
    ASSERT_TRUE(purged.ok()) << purged.error().text();
    EXPECT_EQ(*purged, count) << language;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c["name"].get<std::string>());
    // The row must still exist after the purge: an invalid translation becomes a tombstone that
    // can sync, not a removed row.
    auto stored = row("case " + std::to_string(i), c["language"]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->is_deleted, c["invalid"].get<bool>());
  }
}

// The Hangul text would be purged as a Japanese machine translation. Here it is spared for being
// manual, deleted already, or in another language, and a blank manual text is spared too.
TEST_F(TagTranslations, PurgeNeverTouchesManualRowsTombstonesOrOtherLanguages) {
  put("manual hangul", "ja", "빨간", "manual");
  put("manual blank", "ja", "", "manual");
  put("tombstone", "ja", "빨간", "cloud", true);
  put("korean row", "ko", "빨간", "cloud");
  auto before = *Repo::list_dirty_since(*conn, "");
  EXPECT_EQ(*Repo::purge_invalid(*conn, "ja"), 0u);
  // Compares complete rows, tombstones included, so no stamp may have moved.
  EXPECT_EQ(*Repo::list_dirty_since(*conn, ""), before);
}

TEST_F(TagTranslations, PurgeKeepsAManualEditThatIsCommittedWhileItWaits) {
  put("sky", "ja", "하늘", "local_llm");
  put("sea", "ja", "바다", "local_llm");
  // Another connection (a sync merge, say) is writing a manual edit of "sky".
  auto other = *pool.get();
  // Takes the write lock at once, so the purge can't write until this connection commits.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(other
                  ->exec("UPDATE tag_translations SET translated_text = '空', source = 'manual' "
                         "WHERE tag_en = 'sky'")
                  .ok());
  Result<uint32_t> purged(0u);
  std::promise<void> waiting;
  // Runs when a connection starts waiting for a lock. It may be reached repeatedly, and a promise
  // can be fulfilled only once, hence the flag.
  auto lock_wait = test_hooks::on(db::LOCK_WAIT_POINT, [&, once = false]() mutable {
    if (!std::exchange(once, true)) waiting.set_value();
  });
  // The thread works on the fixture's connection, so the test itself uses only the other one until
  // the join. The result is likewise read after the join.
  std::thread purge([&] { purged = Repo::purge_invalid(*conn, "ja"); });
  // The purge waits for the other's lock, and the edit is committed while it waits.
  waiting.get_future().wait();
  ASSERT_TRUE(other->exec("COMMIT").ok());
  purge.join();
  ASSERT_TRUE(purged.ok()) << purged.error().text();
  // Only "sea" is purged. Had the purge chosen its rows before it got the lock, it would have
  // deleted "sky" by its old text and lost the manual edit.
  EXPECT_EQ(*purged, 1u);
  EXPECT_FALSE(row("sky", "ja")->is_deleted);
  EXPECT_EQ(row("sky", "ja")->translated_text, "空");
  EXPECT_TRUE(row("sea", "ja")->is_deleted);
}

TEST_F(TagTranslations, ResetMakesATombstoneThatSyncsAndLeavesTheTagPending) {
  chunk("2025-01-01 00:00:00", {{"sky", "sky"}});
  put("sky", "ko", "하늘", "manual", false, "구름", "cloud");
  ASSERT_TRUE(Repo::delete_one(*conn, "sky", "ko").ok());
  auto tomb = *row("sky");
  EXPECT_TRUE(tomb.is_deleted);
  // The tombstone keeps its text and source; just the backup is cleared, so nothing is left to
  // revert to.
  EXPECT_EQ(tomb.translated_text, "하늘");
  EXPECT_EQ(tomb.source, "manual");
  EXPECT_EQ(tomb.previous_text, std::nullopt);
  EXPECT_EQ(tomb.previous_source, std::nullopt);
  EXPECT_GT(*tomb.updated_at, OLD_LOCAL);
  EXPECT_EQ(tomb.local_updated_at, *tomb.updated_at);

  // For the list, a deleted translation is the same as none: the tag is pending and shows neither
  // text nor source.
  EXPECT_EQ(status().rows.at(0), (TagTranslationStatusRow{"sky", "sky", std::nullopt, std::nullopt,
                                                          "pending", std::nullopt}));
  EXPECT_EQ(backlog().tag_keys, Strings{"sky"});
  // The cutoff is the row's old stamp, so the row is listed only because the reset gave it a newer
  // one.
  auto dirty = *Repo::list_dirty_since(*conn, OLD_LOCAL);
  ASSERT_EQ(dirty.size(), 1u);
  EXPECT_EQ(dirty[0], tomb);
  EXPECT_TRUE(Repo::get_cached(*conn, {"sky"}, "ko")->empty());

  // A second reset and a reset of a missing row succeed and change nothing.
  ASSERT_TRUE(Repo::delete_one(*conn, "sky", "ko").ok());
  ASSERT_TRUE(Repo::delete_one(*conn, "never", "ko").ok());
  // Equal to the earlier snapshot, stamp included: a repeated reset doesn't make the tombstone
  // sync again, and resetting an unknown tag stores none.
  EXPECT_EQ(*Repo::list_dirty_since(*conn, ""), dirty);
}

TEST_F(TagTranslations, DirtyListOrdersByChangeKeyAndLanguageAndClearEmptiesIt) {
  put("b", "ko", "비", "cloud");
  put("a", "ko", "에이", "cloud", true);
  put("a", "ja", "エー", "manual", false, "前", "cloud");
  put("c", "ko", "씨", "cloud");
  // Back-dates "c" by a day, so it must come first although its key is the last of the three.
  exec(
      "UPDATE tag_translations SET local_updated_at = '2000-01-02 00:00:00' WHERE tag_en = "
      "'c'");
  auto all = *Repo::list_dirty_since(*conn, "");
  ASSERT_EQ(all.size(), 4u);
  // The order is change time, then key, then language. The other rows share one time, so "a"
  // precedes "b", and "ja" precedes "ko" within "a".
  EXPECT_EQ(all[0].tag_en, "c");
  EXPECT_EQ(all[1], (TagTranslationBundleRow{"a", "ja", "エー", "manual", OLD_CREATED, OLD_UPDATED,
                                             "前", "cloud", OLD_LOCAL, false}));
  EXPECT_EQ(all[2].tag_en + all[2].language, "ako");
  EXPECT_TRUE(all[2].is_deleted);
  EXPECT_EQ(all[3].tag_en, "b");
  // The cutoff is exclusive: "c" was changed at exactly this time and is left out of the four.
  EXPECT_EQ(Repo::list_dirty_since(*conn, "2000-01-02 00:00:00")->size(), 3u);
  EXPECT_TRUE(Repo::list_dirty_since(*conn, OLD_LOCAL)->empty());

  auto cleared = call("clear_tag_translations", "{}");
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.json_text, "null");
  // This listing includes tombstones, so an empty answer means that the rows are gone and were not
  // just marked as deleted.
  EXPECT_TRUE(Repo::list_dirty_since(*conn, "")->empty());
}

TEST_F(TagTranslations, CommandsDecodeTheirArgumentsAndAnswerTheStoresResults) {
  chunk("2025-01-01 00:00:00", {{"sky", "Sky"}});
  put("sky", "ko", "하늘", "cloud");
  // The cases share one row and run in order: the last lookup is empty because the delete before
  // it removed the translation it asks for. Answers are compared as exact text, so field names,
  // their order and nulls count too.
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    std::string answer;
  } cases[] = {
      {"get_cached_tag_translations", R"({"tags":["sky"],"language":"ko"})", true,
       R"([{"tagEn":"sky","language":"ko","translatedText":"하늘","source":"cloud",)"
       R"("createdAt":"2000-01-01 00:00:00"}])"},
      {"get_untranslated_tag_backlog", R"({"language":"ja","exclude":[],"limit":5})", true,
       R"({"tagKeys":["sky"],"total":1})"},
      {"list_tag_translation_status",
       R"({"language":"ko","search":"","processing":[],"offset":0,"limit":5})", true,
       R"({"rows":[{"tagKey":"sky","tagEn":"Sky","translatedText":"하늘","source":"cloud",)"
       R"("status":"completed","previousText":null}],"total":1})"},
      {"list_tag_translation_status",
       R"({"language":"ko","search":"","processing":[],"offset":-1,"limit":5})", false,
       R"("invalid args `offset` for command `list_tag_translation_status`: )"
       R"(invalid value: integer `-1`, expected u32")"},
      {"purge_invalid_tag_translations", R"({"language":"ja"})", true, "0"},
      {"revert_manual_tag_translation", R"({"tagEn":"sky","language":"ko"})", true, "false"},
      {"delete_tag_translation", R"({"tagEn":"sky","language":"ko"})", true, "null"},
      {"get_cached_tag_translations", R"({"tags":["sky"],"language":"ko"})", true, "[]"},
  };
  // The negative offset fails while the arguments are decoded, with an error that names the
  // argument and the command. The revert answers false because the stored row is a cloud one.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto out = call(c.command, c.args);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.json_text, c.answer);
  }
}

}  // namespace
}  // namespace qn

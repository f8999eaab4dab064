// The source-image store: live reads, the writes and their read-back texts, the subject-type
// rule, and the newest-wins sync merge with its path rule.
#include <gtest/gtest.h>

#include <functional>

#include "codec/codec.h"
#include "repositories/source_image_repository.h"
#include "support/chunk_fixtures.h"
#include "support/library_rows.h"
#include "support/test_support.h"

namespace qn {
namespace {

using test::add_image;
using test::exec_sql;
using test::query_text;

// Gives each test its own folder, migrated database and connection, so rows left by one test can't
// reach another.
class SourceImageStore : public ::testing::Test {
 protected:
  // The order of these three members matters: they are destroyed in reverse, so the connection
  // goes before its pool and the pool before the folder that holds the database.
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = std::move(pool.get().value());
  const db::Connection& c() { return *conn; }

  // Keeps the store's order, so comparing with a list checks the sorting as well as which rows
  // came back.
  static std::vector<std::string> ids(const Result<std::vector<SourceImage>>& images) {
    EXPECT_TRUE(images.ok()) << images.error().text();
    std::vector<std::string> out;
    for (const auto& i : *images) out.push_back(i.id);
    return out;
  }
  // Reads the column with plain SQL because get() hides tombstones, whose stamps several tests
  // need. The id is pasted into the statement, so it must not contain a quote.
  std::string stamp(const std::string& id) {
    return query_text(c(), "SELECT local_updated_at FROM source_images WHERE id = '" + id + "'");
  }
};

TEST_F(SourceImageStore, TombstonesAreSeenOnlyByTheSyncListing) {
  add_image(c(), {.id = "live", .created_at = "2024-01-02 00:00:00"});
  // Stamped after the cutoff used below for the sync listing, while "live" keeps the helper's
  // default stamp, which that cutoff leaves out.
  add_image(c(), {.id = "gone", .is_deleted = true, .local_updated_at = "2024-03-01 00:00:00"});
  test::add_persona(c(), "p", "P");
  test::insert_mapping(c(), "p", "live");
  test::insert_mapping(c(), "p", "gone");

  EXPECT_FALSE(SourceImageRepository::get(c(), "gone")->has_value());
  EXPECT_TRUE(SourceImageRepository::get(c(), "live")->has_value());
  EXPECT_EQ(ids(SourceImageRepository::list_all(c())), std::vector<std::string>{"live"});
  EXPECT_EQ(ids(SourceImageRepository::list_by_persona(c(), "p")),
            std::vector<std::string>{"live"});
  // Empty for two reasons: "live" has a live mapping, and "gone" is a tombstone.
  EXPECT_EQ(ids(SourceImageRepository::list_unmapped(c())), std::vector<std::string>{});
  EXPECT_EQ(ids(SourceImageRepository::list_dirty_since(c(), "2024-02-01 00:00:00")),
            std::vector<std::string>{"gone"});
}

TEST_F(SourceImageStore, ScopesFollowLiveMappingsOnly) {
  add_image(c(), {.id = "a", .created_at = "2024-01-01 00:00:00"});
  add_image(c(), {.id = "b", .created_at = "2024-01-03 00:00:00"});
  add_image(c(), {.id = "c", .created_at = "2024-01-02 00:00:00"});
  test::add_persona(c(), "p", "P");
  test::add_persona(c(), "q", "Q", /*is_deleted=*/true);
  test::insert_mapping(c(), "p", "a");
  test::insert_mapping(c(), "p", "b", /*detached=*/true);  // b is in the Inbox
  test::insert_mapping(c(), "q", "c");                     // a deleted persona still maps c

  EXPECT_EQ(ids(SourceImageRepository::list_by_persona(c(), "p")), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(SourceImageRepository::list_by_persona(c(), "nobody")), std::vector<std::string>{});
  // A detached mapping counts as none, so b is unmapped. c is not, although its persona is
  // deleted: the mapping's own state decides, not the persona's.
  EXPECT_EQ(ids(SourceImageRepository::list_unmapped(c())), std::vector<std::string>{"b"});
  // Newest creation first: b is from January 3, c from January 2, a from January 1.
  EXPECT_EQ(ids(SourceImageRepository::list_all(c())), (std::vector<std::string>{"b", "c", "a"}));
}

TEST_F(SourceImageStore, CreateReadsTheRowBackAndRefusesAnExistingId) {
  auto made =
      SourceImageRepository::create_with_id(c(), "n1", "images/n1/n1.png", "cat.png", std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(made->image_local_path, "images/n1/n1.png");
  EXPECT_EQ(made->original_name, "cat.png");
  EXPECT_FALSE(made->is_deleted);
  EXPECT_FALSE(made->is_demo);
  // Nineteen characters is the length of a "YYYY-MM-DD HH:MM:SS" stamp. The stamps are compared as
  // text elsewhere, so their form has to stay fixed.
  EXPECT_EQ(made->created_at.size(), 19u);
  EXPECT_EQ(made->local_updated_at.size(), 19u);
  // A second create with the same id must fail rather than replace the row. The answer is the key
  // violation, although "x" is no path under images/.
  auto again = SourceImageRepository::create_with_id(c(), "n1", "x", std::nullopt, std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "database error: UNIQUE constraint failed: source_images.id");
}

TEST_F(SourceImageStore, WritesOnMissingOrDeletedRowsGiveTheirNotFoundTexts) {
  add_image(c(), {.id = "gone", .is_deleted = true});
  // One write under test. The flag is true for writes that touch a tombstone first and find it
  // missing only on the read-back, so the stamp moves although the call reports an error.
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> run;
    const char* text;  // after the id
    bool writes_tombstone;
  };
  // Turns a result of whatever value type into one string, so that the different writes fit in one
  // table.
  auto err = [](const auto& r) { return r.ok() ? std::string("ok") : r.error().text(); };
  const std::vector<Case> cases = {
      {"dimensions",
       [&](auto& id) { return err(SourceImageRepository::set_dimensions(c(), id, 3, 4)); },
       " not found after setting dimensions", true},
      {"file size",
       [&](auto& id) { return err(SourceImageRepository::set_file_size_bytes(c(), id, 9)); },
       " not found after setting file size", true},
      {"subject type",
       [&](auto& id) {
         return err(SourceImageRepository::set_subject_type(c(), id, "X", "manual"));
       },
       " not found", false},
      {"update",
       [&](auto& id) { return err(SourceImageRepository::update(c(), id, "n", std::nullopt)); },
       " not found", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.run("nope"), std::string("not found: source_image nope") + k.text) << k.what;
    // Back-dated again for each case, because an earlier case may have moved the stamp. A
    // different value afterwards can then come only from the write just run.
    exec_sql(c(),
             "UPDATE source_images SET local_updated_at = '2000-01-01 00:00:00' WHERE id = 'gone'");
    // A tombstone must give the same text as an id that was never stored.
    EXPECT_EQ(k.run("gone"), std::string("not found: source_image gone") + k.text) << k.what;
    EXPECT_EQ(stamp("gone") != "2000-01-01 00:00:00", k.writes_tombstone) << k.what;
  }
}

// A write is skipped just when the stored source is "manual" and the incoming one is exactly
// "model". The skip is no error: the call succeeds and answers the stored row, with its stamp
// unmoved.
TEST_F(SourceImageStore, AModelNeverOverwritesAManualSubjectType) {
  // A stored source and an incoming write, then the row expected after it. An empty incoming type
  // clears the stored one, as the manual case shows.
  struct Case {
    std::optional<std::string> stored_source;
    std::optional<std::string> type;
    std::string source;
    std::optional<std::string> expect_type;
    std::optional<std::string> expect_source;
    bool stamped;
  };
  const Case cases[] = {
      {"manual", "SCENERY_ARCH", "model", "PHOTO_PERSON", "manual", false},
      {"model", "SCENERY_ARCH", "model", "SCENERY_ARCH", "model", true},
      {std::nullopt, "SCENERY_ARCH", "model", "SCENERY_ARCH", "model", true},
      {"model", std::nullopt, "manual", std::nullopt, "manual", true},  // manual clears
      {"manual", "DIGITAL_3D", "Model", "DIGITAL_3D", "Model", true},   // exact, case-sensitive
  };
  int n = 0;
  for (const auto& k : cases) {
    // A fresh row for each case, i1 to i5, so no case sees the source left by the one before.
    std::string id = "i" + std::to_string(++n);
    add_image(c(), {.id = id});
    // The stored type is PHOTO_PERSON in each case and differs from the incoming types, so a
    // skipped write can be told from one that was made.
    exec_sql(c(), "UPDATE source_images SET subject_type = 'PHOTO_PERSON', subject_type_source = " +
                      (k.stored_source ? "'" + *k.stored_source + "'" : std::string("NULL")) +
                      ", local_updated_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
    auto r = SourceImageRepository::set_subject_type(c(), id, k.type, k.source);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->subject_type, k.expect_type) << id;
    EXPECT_EQ(r->subject_type_source, k.expect_source) << id;
    EXPECT_EQ(r->local_updated_at != "2000-01-01 00:00:00", k.stamped) << id;
    // The answered stamp must be the stored one, which shows that the row is read back after the
    // write.
    EXPECT_EQ(stamp(id), r->local_updated_at) << id;
  }
}

TEST_F(SourceImageStore, UpdateKeepsWhatIsAbsentAndAlwaysStamps) {
  add_image(c(), {.id = "i", .original_name = "old.png"});
  exec_sql(c(), "UPDATE source_images SET metadata = '{\"a\":1}' WHERE id = 'i'");
  // An absent argument means "keep", not "clear": both columns survive a call that gives neither.
  auto kept = SourceImageRepository::update(c(), "i", std::nullopt, std::nullopt);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->original_name, "old.png");
  EXPECT_EQ(kept->metadata, "{\"a\":1}");
  // The stamp has left the helper's default even though no column was given, so an empty update
  // still counts as a change for sync.
  EXPECT_NE(kept->local_updated_at, "2024-01-01 00:00:00");
  auto renamed = SourceImageRepository::update(c(), "i", "new.png", std::nullopt);
  EXPECT_EQ(renamed->original_name, "new.png");
  EXPECT_EQ(renamed->metadata, "{\"a\":1}");
}

TEST_F(SourceImageStore, SoftDeleteOfUnknownIdChangesNothingAndOfATombstoneStampsAgain) {
  // Deleting an unknown id succeeds, and the count below shows that no tombstone is made for it.
  ASSERT_TRUE(SourceImageRepository::soft_delete(c(), "nobody").ok());
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM source_images"), "0");
  add_image(c(), {.id = "t", .is_deleted = true});
  ASSERT_TRUE(SourceImageRepository::soft_delete(c(), "t").ok());
  // The default stamp is replaced on a row that was already deleted, so a repeated delete makes
  // the tombstone count as newly changed.
  EXPECT_NE(stamp("t"), "2024-01-01 00:00:00");
}

TEST_F(SourceImageStore, RowsThatCannotBeMappedFailTheWholeRead) {
  add_image(c(), {.id = "ok"});
  add_image(c(), {.id = "wide"});
  // 4294967296 is 2^32, one more than a 32-bit unsigned width can hold. The read must fail rather
  // than wrap the value to 0.
  exec_sql(c(), "UPDATE source_images SET width = 4294967296 WHERE id = 'wide'");
  auto all = SourceImageRepository::list_all(c());
  // The row "ok" is readable, yet the list fails as a whole: a shortened list would hide the bad
  // row from the caller.
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().kind(), ErrorKind::Database);
  // 4294967295 is the largest 32-bit value, so the width is valid again and the failure below can
  // come only from the null created_at.
  exec_sql(c(), "UPDATE source_images SET width = 4294967295, created_at = NULL WHERE id = 'wide'");
  auto again = SourceImageRepository::get(c(), "wide");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), ErrorKind::Database);
}

// Builds a row as another device would send it, with paths that pass the merge's path rule: id "s"
// gives "images/s/s.jpg". The creation time is older than the local rows' so that a merge that
// copied it would show.
SourceImage synced(std::string id, std::string stamp) {
  SourceImage s;
  s.id = std::move(id);
  s.image_local_path = "images/" + s.id + "/" + s.id + ".jpg";
  s.thumbnail_local_path = "thumbnails/" + s.id + "/" + s.id + ".jpg";
  s.original_name = "remote.jpg";
  s.width = 10;
  s.height = 20;
  s.subject_type = "ANIME_PERSON";
  s.subject_type_source = "model";
  s.created_at = "2020-01-01 00:00:00";
  s.local_updated_at = std::move(stamp);
  return s;
}

TEST_F(SourceImageStore, SyncMergeNewestWinsAndKeepsTheDevicesOwnColumns) {
  add_image(c(), {.id = "s",
                  .created_at = "2024-01-01 00:00:00",
                  .original_name = "local.png",
                  .thumbnail_local_path = "thumbnails/s/s.jpg",
                  .local_updated_at = "2024-05-05 00:00:00"});
  // A tie keeps the stored row.
  auto tie = SourceImageRepository::upsert_from_sync(c(), synced("s", "2024-05-05 00:00:00"));
  ASSERT_TRUE(tie.ok()) << tie.error().text();
  EXPECT_EQ(tie->original_name, "local.png");
  // A newer row replaces the merged columns; created_at and the thumbnail stay.
  auto newer = synced("s", "2024-06-01 00:00:00");
  // A valid path that differs from the stored one: the merge accepts the row but must leave the
  // local thumbnail alone.
  newer.thumbnail_local_path = "thumbnails/other/other.jpg";
  newer.is_deleted = true;
  auto merged = SourceImageRepository::upsert_from_sync(c(), newer);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->original_name, "remote.jpg");
  EXPECT_EQ(merged->image_local_path, "images/s/s.jpg");
  EXPECT_EQ(merged->subject_type, "ANIME_PERSON");
  EXPECT_EQ(merged->width, 10u);
  EXPECT_TRUE(merged->is_deleted);  // the merge answers tombstones too
  // The incoming row says 2020, so this value shows that created_at is not among the merged
  // columns.
  EXPECT_EQ(merged->created_at, "2024-01-01 00:00:00");
  EXPECT_EQ(merged->thumbnail_local_path, "thumbnails/s/s.jpg");
  EXPECT_EQ(merged->local_updated_at, "2024-06-01 00:00:00");
  // An older row changes nothing.
  auto older = SourceImageRepository::upsert_from_sync(c(), synced("s", "2024-01-01 00:00:00"));
  // Compares whole rows: the older input must alter no column, must not revive the tombstone, and
  // is answered with the row as stored.
  EXPECT_EQ(*older, *merged);
}

TEST_F(SourceImageStore, TheDemoFlagComesFromTheIdAlone) {
  // Both rows carry a flag that contradicts their id, so a merge that trusted the incoming field
  // would fail in one direction or the other.
  auto pretender = synced("x1", "2024-01-01 00:00:00");
  pretender.is_demo = true;
  EXPECT_FALSE(SourceImageRepository::upsert_from_sync(c(), pretender)->is_demo);
  auto demo = synced(std::string(DEMO_SEED_ID), "2024-01-01 00:00:00");
  demo.is_demo = false;
  auto stored = SourceImageRepository::upsert_from_sync(c(), demo);
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  EXPECT_TRUE(stored->is_demo);
  // Demo rows never travel.
  auto dirty = SourceImageRepository::list_dirty_since(c(), "1970-01-01 00:00:00");
  // Both rows have the same stamp, well after the cutoff, so the missing one was left out for
  // being a demo row and not for its age.
  EXPECT_EQ(ids(dirty), std::vector<std::string>{"x1"});

  // An absent isDemo reads as false; the other nullable fields as null.
  auto read = codec::read<SourceImage>(nlohmann::json::parse(
      R"({"id":"r","imageLocalPath":"images/r.png","createdAt":"c","localUpdatedAt":"l","isDeleted":false})"));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_FALSE(read->is_demo);
  EXPECT_EQ(read->width, std::nullopt);
}

TEST_F(SourceImageStore, SyncMergeTakesOnlyPathsOfTheLibrarysOwnFolders) {
  // A pair of incoming paths and the exact error. A null thumbnail is allowed. The folders need
  // not match the row's id: the first case stores "images/a/a.png" under id "p1".
  struct Case {
    std::string image;
    std::optional<std::string> thumbnail;
    std::string error;  // "" when the row is stored
  };
  // Two rules apply, and this one answers first: "/etc/passwd" is also outside images/, but its
  // leading slash makes an empty first segment, which is what gets reported. The error names the
  // offending segment, such as ".." or "a." with its trailing dot.
  const std::string RULE = "invalid path: not a plain relative storage path (segment ";
  const Case cases[] = {
      {"images/a/a.png", "thumbnails/a/a.jpg", ""},
      {"images/a.png", std::nullopt, ""},  // the older flat layout
      {"quillnook.db", std::nullopt, "invalid path: not a stored path under images/: quillnook.db"},
      {"thumbnails/a/a.jpg", std::nullopt,
       "invalid path: not a stored path under images/: thumbnails/a/a.jpg"},
      {"images", std::nullopt, "invalid path: not a stored path under images/: images"},
      {"images/a.png", "images/a.png",
       "invalid path: not a stored path under thumbnails/: images/a.png"},
      {"images/../quillnook.db", std::nullopt, RULE + "\"..\"): images/../quillnook.db"},
      {"/etc/passwd", std::nullopt, RULE + "\"\"): /etc/passwd"},
      {"images/a./b.png", std::nullopt, RULE + "\"a.\"): images/a./b.png"},
      {"images/a.png", "thumbnails/../../x.jpg", RULE + "\"..\"): thumbnails/../../x.jpg"},
  };
  int n = 0;
  for (const auto& k : cases) {
    // A new id for each case, so the count below is 1 or 0 for this case alone.
    auto row = synced("p" + std::to_string(++n), "2024-01-01 00:00:00");
    row.image_local_path = k.image;
    row.thumbnail_local_path = k.thumbnail;
    auto r = SourceImageRepository::upsert_from_sync(c(), row);
    EXPECT_EQ(r.ok() ? "" : r.error().text(), k.error) << k.image;
    // A refused path must leave no row behind, not even one without the path.
    EXPECT_EQ(query_text(c(), "SELECT count(*) FROM source_images WHERE id = '" + row.id + "'"),
              k.error.empty() ? "1" : "0")
        << k.image;
  }
}

TEST_F(SourceImageStore, DirtyListingIsOldestChangeFirstWithTombstones) {
  add_image(c(), {.id = "b", .local_updated_at = "2024-03-01 00:00:00"});
  add_image(c(), {.id = "a", .is_deleted = true, .local_updated_at = "2024-02-01 00:00:00"});
  add_image(c(), {.id = "old", .local_updated_at = "1970-01-01 00:00:00"});
  // The cutoff is exclusive: "old" is stamped at exactly this time and stays out. The tombstone
  // "a" comes before "b" because it changed a month earlier.
  EXPECT_EQ(ids(SourceImageRepository::list_dirty_since(c(), "1970-01-01 00:00:00")),
            (std::vector<std::string>{"a", "b"}));
  // With the earlier cutoff "old" is listed too, and it comes first as the oldest change.
  EXPECT_EQ(ids(SourceImageRepository::list_dirty_since(c(), "")),
            (std::vector<std::string>{"old", "a", "b"}));
}

}  // namespace
}  // namespace qn

// The prompt-chunk store on a real database: tag rows and full-text rows in step with every
// write, the sync merge, the dirty list and the list orders.
#include <gtest/gtest.h>

#include "repositories/prompt_chunk_repository.h"
#include "support/chunk_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {

using Repo = PromptChunkRepository;
using Tags = std::vector<std::pair<std::string, std::string>>;
using test::chunk_index_faults;
using test::exec_sql;
using test::query_text;
using test::tag_rows;

// Stamps are 19-character texts with a resolution of one second, so two writes close together can
// carry the same one. A test that must see a write first ages the row to this value; any stamp
// taken from the clock then differs, and no test has to wait.
const std::string OLD = "2000-01-01 00:00:00";

class PromptChunkStore : public ::testing::Test {
 protected:
  // The order of these members matters: the pool is opened for the directory, the connection is
  // taken from the pool, and c refers to the connection. Destruction runs in reverse, so the
  // connection is released before the pool, and the pool before the directory object.
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = std::move(pool.get()).value();
  const db::Connection& c = *conn;

  void SetUp() override {
    test::insert_image(c, {"img-a"});
    test::insert_image(c, {"img-b"});
  }

  // Goes through the repository rather than plain SQL, so the tag and full-text rows are written
  // too. A failed create is recorded without stopping the test, and a default chunk comes back so
  // that the error is not dereferenced.
  PromptChunk make(const std::string& image, const std::string& text,
                   const std::string& category = "SUBJECT") {
    auto r = Repo::create(c, image, {category, text, 0.5});
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : PromptChunk{};
  }
  // Moves a chunk's stamp into the past, so a later write shows as a change.
  void age(const std::string& id) {
    exec_sql(c, "UPDATE prompt_chunks SET local_updated_at = ?2 WHERE id = ?1", {id, OLD});
  }
  std::string stamp(const std::string& id) {
    return query_text(c, "SELECT local_updated_at FROM prompt_chunks WHERE id = ?1", {id});
  }
  // Keeps the order of the list, so a comparison with an expected vector checks order and
  // membership together. A failed list is recorded as a failure and gives an empty vector.
  static std::vector<std::string> ids(const Result<std::vector<PromptChunk>>& list) {
    EXPECT_TRUE(list.ok()) << list.error().text();
    std::vector<std::string> out;
    if (list.ok()) {
      for (const auto& ch : *list) out.push_back(ch.id);
    }
    return out;
  }
};

TEST_F(PromptChunkStore, CreateStoresTheChunkWithItsTagAndFullTextRows) {
  // Taken from the database clock, the same form as the stored stamps. The check below is
  // greater-or-equal because the create may fall in the same second; comparing as text works since
  // the fields run from year to second at fixed width.
  const std::string before = query_text(c, "SELECT CURRENT_TIMESTAMP");
  auto ch = make("img-a", "Soft Light, soft light., red dress");
  EXPECT_EQ(ch.id.size(), 36u);
  // Eight hex digits, a hyphen, four digits and another hyphen fill indexes 0 to 13, so index 14
  // holds the version digit.
  EXPECT_EQ(ch.id[14], '4') << "a version-4 UUID";
  EXPECT_EQ(ch.id, query_text(c, "SELECT lower(?1)", {ch.id}));
  EXPECT_EQ(ch.source_image_id, "img-a");
  EXPECT_EQ(ch.category, "SUBJECT");
  EXPECT_EQ(ch.confidence, 0.5);
  EXPECT_FALSE(ch.is_deleted);
  EXPECT_EQ(ch.created_at.size(), 19u);
  EXPECT_EQ(ch.local_updated_at.size(), 19u);
  EXPECT_GE(ch.local_updated_at, before);
  // The text has three parts but gives two tags: "Soft Light" and "soft light." share the key
  // "soft light" once case and the final full stop are dropped, and the first spelling is the one
  // kept for display.
  EXPECT_EQ(tag_rows(c, ch.id), (Tags{{"red dress", "red dress"}, {"soft light", "Soft Light"}}));
  EXPECT_EQ(test::fts_match(c, "dress"), std::vector<std::string>{ch.id});
  EXPECT_EQ(*Repo::get(c, ch.id), ch);

  auto empty = make("img-a", "", "CUSTOM");
  EXPECT_EQ(tag_rows(c, empty.id), Tags{});
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(PromptChunkStore, CreateNeedsAnImageRowButTakesASoftDeletedImage) {
  auto missing = Repo::create(c, "no-such-image", {"SUBJECT", "cat", 1});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "database error: FOREIGN KEY constraint failed");
  // The refused create must leave nothing behind, not even a chunk without tags.
  EXPECT_EQ(query_text(c, "SELECT count(*) FROM prompt_chunks"), "0");

  // The third field marks the image as deleted. Its row still exists, so the foreign key is
  // satisfied, and the new chunk does not inherit the deleted state.
  test::insert_image(c, {"img-gone", "2024-01-01 00:00:00", true});
  auto ch = make("img-gone", "cat");
  EXPECT_FALSE(ch.is_deleted);
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(PromptChunkStore, UpdateRewritesTextTagsFullTextAndStampOnly) {
  auto ch = make("img-a", "blue eyes, long hair");
  // Without this the update could land in the same second as the create, and an update that forgot
  // the stamp could not be told from one that set it.
  age(ch.id);
  auto up = Repo::update(c, ch.id, "Red Dress, red dress");
  ASSERT_TRUE(up.ok()) << up.error().text();
  EXPECT_EQ(up->text_en, "Red Dress, red dress");
  EXPECT_NE(up->local_updated_at, OLD);
  EXPECT_EQ(up->category, ch.category);
  EXPECT_EQ(up->confidence, ch.confidence);
  EXPECT_EQ(up->created_at, ch.created_at);
  EXPECT_EQ(up->source_image_id, ch.source_image_id);
  EXPECT_EQ(tag_rows(c, ch.id), (Tags{{"red dress", "Red Dress"}}));
  // The old words must leave the full-text index as well; a stale entry would still match "eyes"
  // for a chunk that no longer contains it.
  EXPECT_EQ(test::fts_match(c, "eyes"), std::vector<std::string>{});
  EXPECT_EQ(test::fts_match(c, "dress"), std::vector<std::string>{ch.id});

  ASSERT_TRUE(Repo::update(c, ch.id, "").ok());
  EXPECT_EQ(tag_rows(c, ch.id), Tags{});
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(PromptChunkStore, UpdateOfATombstoneOrUnknownIdFailsAndWritesNothing) {
  // The inspector's edit racing a save that has just replaced the image's chunks.
  auto ch = make("img-a", "cat, dog");
  ASSERT_TRUE(Repo::soft_delete(c, ch.id).ok());
  // Has to come after the delete, which stamps the row itself. From here on, a stamp still equal
  // to OLD proves that the failed updates did not touch the tombstone.
  age(ch.id);
  for (const std::string& id : {ch.id, std::string("no-such-chunk")}) {
    auto up = Repo::update(c, id, "bird");
    ASSERT_FALSE(up.ok());
    EXPECT_EQ(up.error().text(), "not found: prompt_chunk " + id + " not found after update");
  }
  EXPECT_EQ(query_text(c, "SELECT text_en FROM prompt_chunks WHERE id = ?1", {ch.id}), "cat, dog");
  EXPECT_EQ(stamp(ch.id), OLD);
  EXPECT_EQ(test::fts_match(c, "bird"), std::vector<std::string>{});
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(PromptChunkStore, SoftDeleteDropsTagsKeepsFullTextAndStampsEveryTime) {
  auto ch = make("img-a", "cat, dog");
  // Shares the tag "cat" and the image with the chunk being deleted, so a delete that removed tags
  // by name or by image would show up here.
  auto other = make("img-a", "cat");
  ASSERT_TRUE(Repo::soft_delete(c, ch.id).ok());
  EXPECT_EQ(*Repo::get(c, ch.id), std::nullopt);
  EXPECT_EQ(tag_rows(c, ch.id), Tags{});
  EXPECT_EQ(test::fts_match(c, "dog"), std::vector<std::string>{ch.id})
      << "a tombstone keeps its full-text row";
  EXPECT_EQ(tag_rows(c, other.id), (Tags{{"cat", "cat"}}));

  age(ch.id);
  ASSERT_TRUE(Repo::soft_delete(c, ch.id).ok());
  EXPECT_NE(stamp(ch.id), OLD) << "a second delete stamps the tombstone again";

  // A snapshot of id, stamp and deleted flag for the whole table. Deleting an unknown id succeeds,
  // so the unchanged snapshot is what shows that no other row was hit.
  const std::string before =
      query_text(c, "SELECT group_concat(id || local_updated_at || is_deleted) FROM prompt_chunks");
  ASSERT_TRUE(Repo::soft_delete(c, "no-such-chunk").ok());
  EXPECT_EQ(
      query_text(c, "SELECT group_concat(id || local_updated_at || is_deleted) FROM prompt_chunks"),
      before);
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(PromptChunkStore, SoftDeleteBySourceImageLeavesTombstonesAndOtherImagesAlone) {
  auto a1 = make("img-a", "cat");
  auto a2 = make("img-a", "dog");
  auto tomb = make("img-a", "bird");
  auto b1 = make("img-b", "cat");
  ASSERT_TRUE(Repo::soft_delete(c, tomb.id).ok());
  // Two rows are aged for opposite reasons: the live a1 must get a new stamp from the bulk delete,
  // while the existing tombstone must keep its old one. Stamping it again would report a change
  // that did not happen.
  age(tomb.id);
  age(a1.id);

  ASSERT_TRUE(Repo::soft_delete_by_source_image(c, "img-a").ok());
  EXPECT_EQ(ids(Repo::list_by_source_image(c, "img-a")), std::vector<std::string>{});
  EXPECT_EQ(query_text(c, "SELECT group_concat(is_deleted) FROM prompt_chunks WHERE id IN (?1, ?2)",
                       {a1.id, a2.id}),
            "1,1");
  EXPECT_NE(stamp(a1.id), OLD);
  EXPECT_EQ(stamp(tomb.id), OLD);
  EXPECT_EQ(ids(Repo::list_by_source_image(c, "img-b")), std::vector<std::string>{b1.id});
  EXPECT_EQ(tag_rows(c, b1.id), (Tags{{"cat", "cat"}}));
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(PromptChunkStore, AppendUpdatesInPlaceThenCreates) {
  auto hair = make("img-a", "long hair", "HAIR_STYLE");
  // Updates run in the order given, so the second text for the same id overwrites the first. The
  // creates follow in their own order, and the second one reuses a category the image already has,
  // which must give a separate chunk.
  auto ok = Repo::append(c, "img-a", {{hair.id, "long hair, braid"}, {hair.id, "long hair, bun"}},
                         {{"LIGHTING_COLOR", "Soft Light", 0.9}, {"HAIR_STYLE", "ponytail", 1}});
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  auto list = *Repo::list_by_source_image(c, "img-a");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, hair.id);
  EXPECT_EQ(list[0].text_en, "long hair, bun") << "the same id twice: the last text wins";
  EXPECT_EQ(list[1].text_en, "Soft Light");
  EXPECT_EQ(list[2].category, "HAIR_STYLE") << "creates are not merged with existing categories";
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(PromptChunkStore, AppendRefusesAChunkOfAnotherImageAndRollsBackWithTheCaller) {
  auto mine = make("img-a", "cat");
  auto theirs = make("img-b", "dog");
  auto tomb = make("img-a", "bird");
  ASSERT_TRUE(Repo::soft_delete(c, tomb.id).ok());
  // Three ways for an id not to be a live chunk of img-a: it belongs to another image, it is a
  // tombstone, or it has no row. All three give the same error.
  for (const std::string& bad : {theirs.id, tomb.id, std::string("no-such-chunk")}) {
    // Each round opens its own transaction and leaves the scope without a commit, which undoes the
    // partial append. The next round therefore starts from the original rows again.
    auto tx = db::Transaction::begin(c);
    ASSERT_TRUE(tx.ok());
    // The valid update stands before the bad one on purpose: the failure then comes after a real
    // write, which is the case where the caller's rollback matters.
    auto st =
        Repo::append(c, "img-a", {{mine.id, "changed"}, {bad, "changed"}}, {{"SUBJECT", "new", 1}});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(),
              "not found: prompt_chunk " + bad + " not found on source image img-a");
    EXPECT_EQ(query_text(c, "SELECT text_en FROM prompt_chunks WHERE id = ?1", {mine.id}),
              "changed")
        << "earlier updates stay on the connection until the caller rolls back";
  }
  EXPECT_EQ(*Repo::get(c, mine.id), mine);
  // The three chunks made above, tombstone included. A fourth row would mean that a create from a
  // failed append had survived.
  EXPECT_EQ(query_text(c, "SELECT count(*) FROM prompt_chunks"), "3");
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

// One merge per row: what the store holds before, the incoming row, what it holds after.
TEST_F(PromptChunkStore, UpsertFromSyncKeepsTheNewestStamp) {
  const std::string T1 = "2024-05-01 10:00:00";
  const std::string T2 = "2024-05-02 10:00:00";
  auto local = make("img-a", "cat, Dog");
  exec_sql(c, "UPDATE prompt_chunks SET local_updated_at = ?2, created_at = ?3 WHERE id = ?1",
           {local.id, T1, "2024-04-01 00:00:00"});
  // Read again after the plain SQL change, because the merge results below are compared with the
  // whole stored row, both changed columns included.
  local = *Repo::get(c, local.id).value();
  const Tags local_tags = tag_rows(c, local.id);

  // Differs from the stored row in image, category, text, confidence and created_at, so a column
  // taken over or left behind by mistake shows in the comparison. The id stays the same, which
  // makes each call a merge and not an insert.
  auto incoming = [&](const std::string& stamp, bool deleted, const std::string& text) {
    return PromptChunk{local.id, "img-b", "CUSTOM", text, 0.25, "2030-01-01 00:00:00",
                       stamp,    deleted};
  };

  // Equal stamp: the stored row and its tags stay.
  auto same = Repo::upsert_from_sync(c, incoming(T1, false, "bird"));
  ASSERT_TRUE(same.ok()) << same.error().text();
  EXPECT_EQ(*same, local);
  EXPECT_EQ(tag_rows(c, local.id), local_tags);

  // Older: unchanged.
  EXPECT_EQ(*Repo::upsert_from_sync(c, incoming("2024-04-30 23:59:59", true, "bird")), local);

  // Newer: every column but id and created_at comes in; tags and full text follow.
  auto newer = Repo::upsert_from_sync(c, incoming(T2, false, "Bird, bird"));
  ASSERT_TRUE(newer.ok());
  auto want = incoming(T2, false, "Bird, bird");
  // The incoming row says 2030, yet the creation time stored here is kept, so the expected row
  // takes it from the local one.
  want.created_at = local.created_at;
  EXPECT_EQ(*newer, want);
  EXPECT_EQ(tag_rows(c, local.id), (Tags{{"bird", "Bird"}}));
  EXPECT_EQ(test::fts_match(c, "dog"), std::vector<std::string>{});

  // Newer and deleted: a tombstone without tags, answered as it is stored.
  auto gone = Repo::upsert_from_sync(c, incoming("2024-05-03 10:00:00", true, "fish"));
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone->is_deleted);
  // The text of a deleted row is stored too; the flag suppresses the tags, not the other columns.
  EXPECT_EQ(gone->text_en, "fish");
  EXPECT_EQ(tag_rows(c, local.id), Tags{});

  // A newer live row brings the tombstone back with its tags derived again.
  auto back = Repo::upsert_from_sync(c, incoming("2024-05-04 10:00:00", false, "eel"));
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->is_deleted);
  EXPECT_EQ(tag_rows(c, local.id), (Tags{{"eel", "eel"}}));

  // New here: inserted as it comes, created_at included, tombstone or not.
  PromptChunk fresh{"synced-1", "img-a", "SUBJECT", "fox", 1, "2023-01-01 00:00:00", T1, false};
  EXPECT_EQ(*Repo::upsert_from_sync(c, fresh), fresh);
  PromptChunk dead{"synced-2", "img-a", "SUBJECT", "owl", 1, "2023-01-01 00:00:00", T1, true};
  EXPECT_EQ(*Repo::upsert_from_sync(c, dead), dead);
  EXPECT_EQ(tag_rows(c, "synced-2"), Tags{});

  auto orphan = Repo::upsert_from_sync(
      c, {"synced-3", "no-such-image", "SUBJECT", "x", 1, "2023-01-01 00:00:00", T1, false});
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().text(), "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(PromptChunkStore, DirtyListHasTombstonesButNoDemoChunksOldestChangeFirst) {
  test::insert_image(c, {test::DEMO_IMAGE_ID, "2024-01-01 00:00:00", false, true});
  // Another id with the same fourth flag, and on a deleted image. Its chunk must stay out of the
  // list as well, so a filter on the one fixed demo id would not be enough.
  test::insert_image(c, {"demo-like", "2024-01-01 00:00:00", true, true});
  auto later = make("img-a", "cat");
  auto earlier = make("img-b", "dog");
  auto tomb = make("img-a", "bird");
  make(test::DEMO_IMAGE_ID, "guide");
  make("demo-like", "guide");
  ASSERT_TRUE(Repo::soft_delete(c, tomb.id).ok());
  exec_sql(c, "UPDATE prompt_chunks SET local_updated_at = '2024-03-01 00:00:00' WHERE id = ?1",
           {later.id});
  exec_sql(c, "UPDATE prompt_chunks SET local_updated_at = '2024-02-01 00:00:00' WHERE id = ?1",
           {earlier.id});

  auto all = Repo::list_dirty_since(c, "");
  // The tombstone keeps the stamp of its delete, which is the current time, so it sorts after the
  // two rows set to February and March 2024.
  EXPECT_EQ(ids(all), (std::vector<std::string>{earlier.id, later.id, tomb.id}));
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->back().is_deleted);
  // The given stamp is exactly that of the earlier chunk, which is therefore left out.
  EXPECT_EQ(ids(Repo::list_dirty_since(c, "2024-02-01 00:00:00")),
            (std::vector<std::string>{later.id, tomb.id}))
      << "strictly after the given stamp";
}

TEST_F(PromptChunkStore, ListsKeepTheirOrders) {
  // created_at set by hand; chunks of one second come back in insertion order.
  auto a_new = make("img-a", "a3");
  auto a_old = make("img-a", "a1");
  auto a_tie1 = make("img-a", "a2 first");
  auto a_tie2 = make("img-a", "a2 second");
  auto b = make("img-b", "b1");
  auto tomb = make("img-a", "gone");
  ASSERT_TRUE(Repo::soft_delete(c, tomb.id).ok());
  auto set_created = [&](const PromptChunk& ch, const std::string& at) {
    exec_sql(c, "UPDATE prompt_chunks SET created_at = ?2 WHERE id = ?1", {ch.id, at});
  };
  // Creation times are set against the insertion order: the chunk inserted first gets the latest
  // time, so a list that simply followed insertion would fail.
  set_created(a_new, "2024-03-01 00:00:00");
  set_created(a_old, "2024-01-01 00:00:00");
  set_created(a_tie1, "2024-02-01 00:00:00");
  set_created(a_tie2, "2024-02-01 00:00:00");
  set_created(b, "2024-02-15 00:00:00");

  EXPECT_EQ(ids(Repo::list_by_source_image(c, "img-a")),
            (std::vector<std::string>{a_old.id, a_tie1.id, a_tie2.id, a_new.id}));
  // The exact reverse of the order within one image, ties included: the second of the two February
  // 1 chunks comes before the first. The chunk of img-b, dated February 15, falls between March 1
  // and that pair.
  EXPECT_EQ(ids(Repo::list_all(c)),
            (std::vector<std::string>{a_new.id, b.id, a_tie2.id, a_tie1.id, a_old.id}));
}

TEST_F(PromptChunkStore, PersonaListFollowsLiveMappingsAndImagesByImageAgeFirst) {
  test::insert_image(c, {"img-old", "2023-01-01 00:00:00"});
  test::insert_image(c, {"img-detached"});
  test::insert_image(c, {"img-deleted", "2024-01-01 00:00:00", true});
  test::insert_persona(c, "p1");
  test::insert_persona(c, "p2");
  test::insert_mapping(c, "p1", "img-a");
  test::insert_mapping(c, "p1", "img-old");
  // The fourth argument marks the mapping itself as deleted while the image stays live. The next
  // line is the opposite case, a live mapping to a deleted image; neither may contribute chunks.
  test::insert_mapping(c, "p1", "img-detached", true);
  test::insert_mapping(c, "p1", "img-deleted");
  test::insert_mapping(c, "p2", "img-b");
  auto a = make("img-a", "a");
  auto old2 = make("img-old", "old second");
  auto old1 = make("img-old", "old first");
  // Moves the chunk inserted later in front of its neighbour. Within an image the chunk's own time
  // decides, but between images the image's age comes first: chunk a was inserted before both and
  // is still listed last.
  exec_sql(c, "UPDATE prompt_chunks SET created_at = '2020-01-01 00:00:00' WHERE id = ?1",
           {old1.id});
  auto old_tomb = make("img-old", "old gone");
  ASSERT_TRUE(Repo::soft_delete(c, old_tomb.id).ok());
  make("img-detached", "x");
  make("img-deleted", "y");
  make("img-b", "z");

  EXPECT_EQ(ids(Repo::list_by_persona(c, "p1")),
            (std::vector<std::string>{old1.id, old2.id, a.id}));
  // An unknown persona gives an empty list, not an error.
  EXPECT_EQ(ids(Repo::list_by_persona(c, "no-such-persona")), std::vector<std::string>{});
}

TEST_F(PromptChunkStore, AnUnreadableRowFailsTheWholeList) {
  auto ch = make("img-a", "cat");
  make("img-a", "dog");
  // Columns are counted from zero in the order id, image, category, text, confidence, created_at,
  // local_updated_at, so the NULL is reported at index 6. The second chunk is readable, yet the
  // list fails instead of quietly leaving out one row.
  exec_sql(c, "UPDATE prompt_chunks SET local_updated_at = NULL WHERE id = ?1", {ch.id});
  auto list = Repo::list_by_source_image(c, "img-a");
  ASSERT_FALSE(list.ok());
  // Searching backwards from position 0 can match at the start and nowhere else, so this is a
  // prefix test. The rest of the message is left open.
  EXPECT_EQ(list.error().text().rfind("database error: Invalid column type Null at index: 6", 0),
            0u)
      << list.error().text();
}

TEST_F(PromptChunkStore, RemovingTheImageRowTakesChunksTagsAndFullTextAlong) {
  make("img-a", "cat, dog");
  auto keep = make("img-b", "cat");
  // Plain SQL bypasses the repository, so the clean-up has to come from the database itself. Both
  // images have a chunk with "cat", and the one on img-b must remain searchable.
  exec_sql(c, "DELETE FROM source_images WHERE id = 'img-a'");
  EXPECT_EQ(query_text(c, "SELECT count(*) FROM prompt_chunks"), "1");
  EXPECT_EQ(test::fts_match(c, "cat"), std::vector<std::string>{keep.id});
  EXPECT_EQ(chunk_index_faults(c), std::vector<std::string>{});
}

}  // namespace
}  // namespace qn

// The vault search's in-memory view follows every image and mapping write: a seeded run
// interleaves writes of every kind (the stores' own, synced merges, raw statements, replaced
// rows, a whole-table delete, rolled-back transactions, another connection's commits) with
// chunk writes, and after each one holds every kind of search, first page and a later one,
// against the plain statements. The view must answer them itself, without building again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include "base/uuid.h"
#include "db/transaction.h"
#include "kit/library_generator.h"
#include "library/cascade.h"
#include "library/reference/vault_search_statements.h"
#include "library/vault_search/vault_search.h"
#include "library/vault_search/vault_view.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/source_image_repository.h"
#include "support/chunk_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {

// The tag index follows the chunk writes, as while the app's state lives.
[[maybe_unused]] const bool following = test::follow_chunk_writes_throughout();

using Images = SourceImageRepository;
using Mappings = PersonaSourceImageMappingRepository;

// Flattens a result into one string so two searches compare with a single ==: total, next cursor
// or "-", then items in page order with their times, then each image's tags in order. A failure
// becomes its error text, so two searches agree when they fail with the same message.
std::string show(const Result<VaultSearchPage>& r) {
  if (!r.ok()) return "error: " + r.error().text();
  std::string out = std::to_string(r->total_count) + "|" + r->next_cursor.value_or("-") + "|";
  for (const auto& i : r->items) out += i.id + "@" + i.created_at + ",";
  for (const auto& [image, tags] : r->tags_by_image_id) {
    out += image + ":";
    for (const auto& t : tags) out += t + ",";
  }
  return out;
}

// Whether it succeeded, without the value.

class VaultViewWrites : public ::testing::Test {
 protected:
  // Declaration order matters: members are destroyed in reverse, so the connection goes before the
  // pool it came from, and the folder holding the database goes last. c refers into conn and is
  // valid only as long as it.
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = std::move(pool.get()).value();
  const db::Connection& c = *conn;
  bench::ChunkLibrary lib;
  // The fixed seed makes the draws repeat from run to run, provided the code makes the same calls
  // in the same order.
  std::mt19937_64 rng{20261213};

  // Gives an index from 0 to n - 1. n must not be zero, since the remainder would then be
  // undefined.
  size_t pick(size_t n) { return static_cast<size_t>(rng() % n); }

  void SetUp() override {
    bench::ChunkLibraryOptions opts;
    opts.images = 60;
    opts.chunks_per_image = 3;
    opts.min_tags_per_chunk = 1;
    opts.max_tags_per_chunk = 4;
    opts.vocabulary = 40;
    opts.personas = 4;
    opts.seconds_between_images = 0;  // many images share a second: the id breaks the tie
    auto made = bench::generate_chunk_library(c, opts);
    ASSERT_TRUE(made.ok()) << made.error().text();
    lib = *made;
    // Names and subject types for the name and subject filters, some holding LIKE's
    // wildcards and letters in both cases.
    const std::vector<std::string> names = {"IMG_1.png", "img%1.PNG", "Sunset.jpg", "x_y.webp"};
    // Cycles of different length mix the values: names and days repeat every 4 images, subject
    // types every 3. Image 5 gets "img%1.PNG", PHOTO_PERSON and 2024-01-02. With 60 images, 15
    // share each created_at.
    for (size_t i = 0; i < lib.image_ids.size(); ++i) {
      test::exec_sql(
          c,
          "UPDATE source_images SET original_name = ?2, subject_type = ?3, created_at = ?4 WHERE "
          "id = ?1",
          {lib.image_ids[i], names[i % names.size()], i % 3 ? "PHOTO_PERSON" : "ANIME_PERSON",
           "2024-01-0" + std::to_string(1 + i % 4) + " 10:00:00"});
    }
  }

  // Picks among all rows, those marked deleted included, so writes also land on deleted images.
  // Ordering by rowid ties a draw to a row's position and not to the value of its id. The table
  // must hold at least one row.
  std::string any_image() {
    auto ids = test::column_texts(c, "SELECT id FROM source_images ORDER BY rowid");
    return ids[pick(ids.size())];
  }
  // An image without chunk rows: a raw statement that removes a row takes its chunks with it,
  // which the chunk index is not told of.
  std::string chunkless_image() {
    auto ids = test::column_texts(
        c,
        "SELECT id FROM source_images WHERE id NOT IN (SELECT source_image_id FROM "
        "prompt_chunks) ORDER BY rowid");
    // With no such image a fresh id is returned: a DELETE then matches nothing, and an INSERT OR
    // REPLACE adds a new row.
    return ids.empty() ? new_uuid_v4() : ids[pick(ids.size())];
  }
  std::string any_persona() { return lib.persona_ids[pick(lib.persona_ids.size())]; }
  std::string some_time() {
    // Only ten values are possible, days 01 to 05 at second 0 or 1, so written rows often tie with
    // others. Days 01 to 04 fall among the seeded rows, and day 05 is later than all of them.
    return "2024-01-0" + std::to_string(1 + pick(5)) + " 10:00:0" + std::to_string(pick(2));
  }

  // Every kind of search, on its first page and on the page after a cursor taken from it.
  std::string disagreement() {
    // Indexes up to 7 are used below, so the library needs at least eight ranked tags.
    const auto& t = lib.tags_by_rank;
    std::vector<VaultSearchInput> inputs;
    // Sets the defaults first so that each search's own lambda can override them. The page limits
    // are small against some 60 images, so that broad searches have a second page to check.
    auto add = [&](auto&& set) {
      VaultSearchInput in;
      in.match_mode = "AND";
      in.limit = std::vector<uint32_t>{1, 3, 7}[pick(3)];
      set(in);
      inputs.push_back(std::move(in));
    };
    // Drawn once, so the plain persona search and the combined one below look at the same persona.
    const std::string persona = any_persona();
    add([](auto&) {});
    add([](auto& in) { in.unmapped_only = true; });
    add([&](auto& in) { in.persona_id = persona; });
    add([&](auto& in) { in.persona_id = "no such persona"; });
    add([&](auto& in) { in.tags = {t[pick(5)]}; });
    add([&](auto& in) { in.tags = {t[0], t[1 + pick(4)]}; });
    add([&](auto& in) {
      // The three draws are independent, so the same tag can be asked for more than once.
      in.tags = {t[pick(8)], t[pick(8)], t[pick(8)]};
      in.match_mode = "OR";
    });
    add([&](auto& in) {
      // These probe escaping, case and trimming. Taken as a raw LIKE pattern, "img_1" would match
      // "img%1.PNG" as well as "IMG_1.png", because _ stands for any one character.
      in.query = std::vector<std::string>{"img_1", "%1", " sunset ", "_", t[pick(6)]}[pick(5)];
    });
    add([&](auto& in) { in.subject_types = {"PHOTO_PERSON", "UNCLASSIFIED"}; });
    add([&](auto& in) {
      in.unmapped_only = true;
      in.tags = {t[pick(4)]};
      in.query = "a";
      in.subject_types = {"ANIME_PERSON", "UNCLASSIFIED"};
    });
    add([&](auto& in) {
      in.persona_id = persona;
      in.tags = {t[0], t[3]};
      in.match_mode = "OR";
      in.query = std::vector<std::string>{"IMG", t[pick(6)]}[pick(2)];
    });
    // Taken by reference because the cursor for the second page is written into the same input.
    for (auto& in : inputs) {
      for (int page = 0; page < 2; ++page) {
        const std::string ours = show(vault_search::search_paginated(c, in));
        auto reference = vault_search_statements::search_paginated(c, in);
        if (ours != show(reference)) {
          return "page " + std::to_string(page) + "\nview:       " + ours +
                 "\nstatements: " + show(reference);
        }
        // An error or a last page ends this search early; both sides have already been found equal
        // at this point.
        if (!reference.ok() || !reference->next_cursor) break;
        // The cursor comes from the statements, but show() includes it in the comparison, so the
        // view gave the same one.
        in.cursor = reference->next_cursor;
      }
    }
    return "";
  }
};

TEST_F(VaultViewWrites, EveryImageAndMappingWriteIsFollowed) {
  // The vocabulary size matches the 40 used in SetUp.
  bench::TagDrawer drawer(bench::ChunkLibraryOptions{.vocabulary = 40}, 5);
  // Held for the whole test while conn is held too, so it is a second connection to the same
  // database.
  auto other_conn = pool.get();
  ASSERT_TRUE(other_conn.ok());
  const db::Connection& other = **other_conn;
  // The assertion returns only from this lambda, not from the test: after a failed transaction the
  // step still goes on to its comparison.
  auto in_tx = [&](const db::Connection& on, auto&& work) {
    auto done = db::run_in_transaction(on, [&]() -> Status { return work(); });
    ASSERT_TRUE(done.ok()) << done.error().text();
  };
  auto synced_image = [&](const std::string& id) {
    SourceImage row;
    row.id = id;
    row.image_local_path = "images/" + id + ".png";
    row.original_name = pick(2) ? "IMG_9.png" : "synced.jpg";
    if (pick(2)) row.subject_type = "PHOTO_PERSON";
    row.created_at = some_time();
    // The stamp lies far beyond the other times written here. Its second is drawn from 0 to 9, so
    // a later merge for the same image may carry an older, equal or newer stamp than the one
    // before.
    row.local_updated_at = "2090-01-01 00:00:0" + std::to_string(pick(10));
    row.is_deleted = pick(4) == 0;
    return row;
  };
  struct Write {
    // Used for more than the trace: the loop at the end matches on this text to decide which
    // writes may cause a new build, so renaming an entry can change what is checked.
    std::string name;
    std::function<void()> run;
  };
  // The lambdas capture the test's locals by reference. Adding, removing or reordering entries
  // changes which writes the seed selects.
  std::vector<Write> writes = {
      {"import with a mapping",
       [&] {
         in_tx(c, [&]() -> Status {
           const std::string id = new_uuid_v4();
           QN_CHECK(Images::create_with_id(
               c, id, "images/" + id + ".png",
               pick(2) ? std::optional<std::string>("IMG_" + std::to_string(pick(20)) + ".png")
                       : std::nullopt,
               std::nullopt));
           // About half the imports map the new image in the same transaction, so one commit then
           // carries rows of both tables.
           if (pick(2)) QN_CHECK(Mappings::create(c, any_persona(), id));
           return {};
         });
       }},
      {"image delete",
       [&] {
         in_tx(c, [&]() -> Status {
           return test::outcome(cascade::soft_delete_source_image_cascade(c, any_image()));
         });
       }},
      {"subject type",
       [&] {
         (void)Images::set_subject_type(c, any_image(),
                                        std::vector<std::optional<std::string>>{
                                            "PHOTO_PERSON", "ANIME_PERSON", std::nullopt}[pick(3)],
                                        "manual");
       }},
      {"rename",
       [&] {
         (void)Images::update(c, any_image(), std::string(pick(2) ? "Img_1 copy" : "other"),
                              std::nullopt);
       }},
      {"attach", [&] { (void)Mappings::create(c, any_persona(), any_image()); }},
      {"detach",
       [&] { (void)cascade::detach_persona_source_image_mapping(c, any_persona(), any_image()); }},
      {"detach all of an image",
       [&] {
         in_tx(c, [&]() -> Status {
           return test::outcome(Mappings::soft_delete_by_image(c, any_image()));
         });
       }},
      {"persona delete",
       [&] { in_tx(c, [&] { return cascade::soft_delete_persona_cascade(c, any_persona()); }); }},
      {"synced image",
       [&] {
         // Half the merges aim at an existing image and half at a new id, covering both changed
         // and added rows.
         in_tx(c, [&] {
           return test::outcome(
               Images::upsert_from_sync(c, synced_image(pick(2) ? any_image() : new_uuid_v4())));
         });
       }},
      {"synced mapping",
       [&] {
         // The mapping's id is always new, while its persona and image may already be paired under
         // another id. The outcome is ignored: accepted or not, the view and the statements must
         // still agree.
         PersonaSourceImageMapping m{new_uuid_v4(), any_persona(), any_image(),
                                     "2090-01-01 00:00:00", pick(3) == 0};
         (void)Mappings::upsert_from_sync(c, m);
       }},
      // Statements no store names: the watch sees their rows all the same.
      {"raw revive and move in time",
       [&] {
         // One statement can both bring a deleted image back and change its place in time order.
         test::exec_sql(c, "UPDATE source_images SET is_deleted = 0, created_at = ?2 WHERE id = ?1",
                        {any_image(), some_time()});
       }},
      {"raw hard delete of a mapping",
       [&] {
         test::exec_sql(c, "DELETE FROM persona_source_image_mappings WHERE source_image_id = ?1",
                        {any_image()});
       }},
      {"raw hard delete of an image",
       [&] { test::exec_sql(c, "DELETE FROM source_images WHERE id = ?1", {chunkless_image()}); }},
      {"replaced image row",
       [&] {
         // When the id exists, REPLACE removes the old row and inserts another under a new rowid,
         // and columns not listed, such as subject_type, return to their defaults.
         test::exec_sql(c,
                        "INSERT OR REPLACE INTO source_images (id, image_local_path, "
                        "original_name, created_at, is_deleted) "
                        "VALUES (?1, 'p.png', 'replaced', ?2, 0)",
                        {chunkless_image(), some_time()});
       }},
      {"replaced mapping row",
       [&] {
         // The id is new each time, so an existing row can be replaced only through a unique key
         // other than id.
         test::exec_sql(c,
                        "INSERT OR REPLACE INTO persona_source_image_mappings (id, persona_id, "
                        "source_image_id, is_deleted) "
                        "VALUES (?1, ?2, ?3, ?4)",
                        {new_uuid_v4(), any_persona(), any_image(), pick(2) ? "0" : "1"});
       }},
      {"every mapping at once",
       [&] {
         // Runs in one of six draws, which leaves mappings in place for the persona searches most
         // of the time. Without a WHERE, SQLite may clear the table without visiting its rows one
         // by one.
         if (pick(6) == 0) test::exec_sql(c, "DELETE FROM persona_source_image_mappings");
       }},
      {"another connection",
       [&] {
         // The ids are read through c but the commit is made on the other connection, so the view
         // has to notice a change c did not make.
         in_tx(other,
               [&] { return test::outcome(Mappings::create(other, any_persona(), any_image())); });
       }},
      {"rolled back",
       [&] {
         // The work ends in an error even when both writes succeed, so the transaction is undone
         // and neither write may show in the view.
         auto done = db::run_in_transaction(c, [&]() -> Status {
           QN_CHECK(Images::soft_delete(c, any_image()));
           QN_CHECK(Mappings::create(c, any_persona(), any_image()));
           return AppError::invalid_input("changed my mind");
         });
         ASSERT_FALSE(done.ok());
       }},
      {"chunk save",
       [&] {
         in_tx(c, [&]() -> Status {
           const std::string image = any_image();
           QN_CHECK(PromptChunkRepository::soft_delete_by_source_image(c, image));
           // Saves zero to three new chunks; with zero, the image's old chunks are removed and
           // nothing takes their place.
           for (size_t i = 0, n = pick(4); i < n; ++i)
             QN_CHECK(PromptChunkRepository::create(c, image, {"subject", drawer.text(), 0.5}));
           return {};
         });
       }},
  };

  ASSERT_EQ(disagreement(), "");
  // Without this check the comparisons could pass with no view at all, since the search would be
  // answered by the same statements it is compared with.
  ASSERT_TRUE(*vault_view::current(c)) << "the view does not serve this library";
  for (int step = 0; step < 250; ++step) {
    const Write& w = writes[pick(writes.size())];
    SCOPED_TRACE("step " + std::to_string(step) + ": " + w.name);
    // Read before the write, so a build caused by the write or by the searches after it shows as a
    // higher count.
    const uint64_t builds = vault_view::builds();
    w.run();
    ASSERT_EQ(disagreement(), "");
    auto view = vault_view::current(c);
    ASSERT_TRUE(view.ok() && *view) << "the view stopped serving";
    view->reset();
    // A hard delete of the newest row is read afresh; every other write is followed.
    if (w.name.find("hard delete") == std::string::npos && w.name != "every mapping at once") {
      EXPECT_EQ(vault_view::builds(), builds);
    }
  }
}

TEST_F(VaultViewWrites, ARowTheViewDoesNotModelHandsTheSearchToTheStatements) {
  // A synced row may bring any value; a created_at stored as a number orders before every
  // text, which the statements answer.
  test::exec_sql(c, "UPDATE source_images SET created_at = 20240101 WHERE id = ?1",
                 {lib.image_ids[0]});
  // The call succeeds but holds no view: a single row of this kind is enough to stop the view
  // serving.
  EXPECT_FALSE(*vault_view::current(c));
  ASSERT_EQ(disagreement(), "");
  test::exec_sql(c, "UPDATE source_images SET created_at = '2024-01-01 00:00:00' WHERE id = ?1",
                 {lib.image_ids[0]});
  // The hand-over is not permanent: once the row holds text again, the view is back.
  EXPECT_TRUE(*vault_view::current(c));
  ASSERT_EQ(disagreement(), "");
}

// Rows another program added (a connection this process does not watch), then a write of ours
// to the newest of them: every added row is still found, not only the one written again.
TEST_F(VaultViewWrites, RowsAnUnwatchedWriterAddedBesideAWatchedOneAreAllFound) {
  // The view must exist before the outside rows arrive; a first build made afterwards would simply
  // read them all.
  ASSERT_TRUE(*vault_view::current(c));
  sqlite3* other = nullptr;
  // Opened directly with SQLite and not taken from the pool, which is what leaves this writer
  // unwatched.
  ASSERT_EQ(sqlite3_open((dir.path() / "quillnook.db").c_str(), &other), SQLITE_OK);
  std::vector<std::string> added;
  for (int i = 0; i < 5; ++i) {
    added.push_back(new_uuid_v4());
    // The rows are dated 2024-02-01 to 2024-02-05, later than every seeded image, so the last one
    // added is the newest.
    const std::string sql =
        "INSERT INTO source_images (id, image_local_path, width, height, file_size_bytes, "
        "original_name, created_at, local_updated_at) VALUES ('" +
        added.back() + "', 'images/a/a.png', 10, 10, 1, 'outside.png', '2024-02-0" +
        std::to_string(i + 1) + " 10:00:00', '2024-02-01 10:00:00')";
    ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(other);
  // Touches one of the five added rows. A view that applied just this change would miss the other
  // four.
  test::exec_sql(c, "UPDATE source_images SET subject_type = 'PHOTO_PERSON' WHERE id = ?1",
                 {added.back()});
  ASSERT_EQ(disagreement(), "");
  VaultSearchInput all;
  all.match_mode = "AND";
  // Large enough for the 60 seeded images and the 5 added ones to fit on one page, so no cursor is
  // needed.
  all.limit = 200;
  auto page = vault_search::search_paginated(c, all);
  ASSERT_TRUE(page.ok());
  // Looks for each id by name, so a missing row is reported itself and not just as a difference
  // between two pages.
  for (const auto& id : added) {
    EXPECT_TRUE(std::any_of(page->items.begin(), page->items.end(), [&](const auto& image) {
      return image.id == id;
    })) << id;
  }
}

}  // namespace
}  // namespace qn

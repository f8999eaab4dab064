// The tag catalogue, the co-occurring tags and the insights export: every answer of the store's
// indexed reads is held against the plain statements that define them, on hand-made cases and
// on a generated library; the cached index follows every chunk write; a read in progress on
// the task pool does not hold up the in-call commands.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>

#include "app/state.h"
#include "base/test_hooks.h"
#include "bridge/dispatcher.h"
#include "kit/library_generator.h"
#include "library/reference/tag_aggregate_statements.h"
#include "library/tag_index/reads.h"
#include "library/tag_index/tag_index.h"
#include "repositories/chunk_writes.h"
#include "repositories/prompt_chunk_repository.h"
#include "support/chunk_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {

// The tag index follows the chunk writes, as while the app's state lives.
[[maybe_unused]] const bool following = test::follow_chunk_writes_throughout();

using Repo = PromptChunkRepository;
using Persona = std::optional<std::string>;
using test::exec_sql;
namespace statements = tag_aggregate_statements;

// An absent persona means the whole library as the scope.
const Persona ALL = std::nullopt;

// Rows are compared as text so that a failed check prints something readable, and expected rows
// can be written as "cat|cat|SUBJECT|2".
std::string show(const TagCatalogEntry& e) {
  return e.tag_key + "|" + e.tag_en + "|" + e.category + "|" + std::to_string(e.count);
}
std::string show(const CooccurringTagEntry& e) {
  return e.tag_key + "|" + e.tag_en + "|" + e.category + "|" + std::to_string(e.count) + "|" +
         std::to_string(e.percentage) + "%";
}
// The persona names come last, joined by commas, so a row without personas ends in a bare "|".
std::string show(const TagInsightsExportRow& r) {
  std::string names;
  for (const auto& n : r.persona_names) names += (names.empty() ? "" : ",") + n;
  return r.tag_key + "|" + r.tag_en + "|" + r.category + "|" + std::to_string(r.count) + "|" +
         r.first_seen + "|" + r.last_seen + "|" + names;
}
template <typename T>
std::vector<std::string> show_all(const std::vector<T>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(show(r));
  return out;
}

// The store's answer and the plain statements' answer: both values, or both the same error.
template <typename T>
std::vector<T> agreed(Result<std::vector<T>> fast, Result<std::vector<T>> plain,
                      const std::string& what) {
  // These checks do not stop the test. When either side fails, the caller gets an empty list and
  // goes on; when both fail, their error texts have to match.
  EXPECT_EQ(fast.ok(), plain.ok()) << what;
  if (!fast.ok() || !plain.ok()) {
    if (!fast.ok() && !plain.ok()) {
      EXPECT_EQ(fast.error().text(), plain.error().text()) << what;
    }
    return {};
  }
  // The text comparison shows which rows differ. The comparison of the values after it also
  // catches what the text hides, such as a comma inside a persona name.
  EXPECT_EQ(show_all(*fast), show_all(*plain)) << what;
  EXPECT_TRUE(*fast == *plain) << what;
  return *fast;
}

class TagAggregates : public ::testing::Test {
 protected:
  // The order of these fields matters: the pool opens a database in dir, conn comes from the pool
  // and c refers to conn. C++ builds them from top to bottom and destroys them in reverse.
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = std::move(pool.get()).value();
  const db::Connection& c = *conn;

  void image(const std::string& id) { test::insert_image(c, {id}); }
  void persona(const std::string& id, const std::string& name, bool deleted = false) {
    exec_sql(c, "INSERT INTO personas (id, name, is_deleted) VALUES (?1, ?2, ?3)",
             {id, name, deleted ? "1" : "0"});
  }
  void map(const std::string& persona_id, const std::string& image_id, bool detached = false) {
    test::insert_mapping(c, persona_id, image_id, detached);
  }
  // A chunk written by the store, then dated; the dating is a chunk write of its own.
  std::string chunk(const std::string& image_id, const std::string& category,
                    const std::string& text, const std::string& created_at) {
    auto made = Repo::create(c, image_id, {category, text, 1.0});
    EXPECT_TRUE(made.ok());
    exec_sql(c, "UPDATE prompt_chunks SET created_at = ?1 WHERE id = ?2", {created_at, made->id});
    // The UPDATE goes around the chunk store, so the index has to be told. Otherwise a read could
    // still be answered from what was built before the new date.
    chunk_writes::note_chunk_write(c);
    return made->id;
  }

  // This helper and the three below ask both the index and the plain statements, so calling one is
  // a check in itself, even where a test ignores the returned rows.
  std::vector<TagCatalogEntry> catalog(const Persona& p) {
    return agreed(tag_index::get_tag_catalog(c, p), statements::tag_catalog(c, p), "catalogue");
  }
  std::vector<CooccurringTagEntry> pairs(const std::string& key, const Persona& p,
                                         uint32_t limit = 50) {
    return agreed(tag_index::get_cooccurring_tags(c, key, p, limit),
                  statements::cooccurring_tags(c, key, p, limit), "pairs of " + key);
  }
  std::vector<TagInsightsExportRow> exported(const Persona& p) {
    return agreed(tag_index::get_tag_insights_export(c, p), statements::tag_insights_export(c, p),
                  "export");
  }
  // The persona's cloud against the page's own counting over its chunk list.
  std::vector<TagCatalogEntry> cloud(const std::string& p) {
    return agreed(tag_index::get_persona_tag_frequencies(c, p),
                  statements::persona_tag_frequencies(c, p), "cloud of " + p);
  }
};

using Rows = std::vector<std::string>;

TEST_F(TagAggregates, AnEmptyOrWhollyDeletedLibraryGivesNoRows) {
  EXPECT_TRUE(catalog(ALL).empty());
  EXPECT_TRUE(exported(ALL).empty());
  EXPECT_TRUE(pairs("cat", ALL).empty());
  image("img");
  std::string a = chunk("img", "SUBJECT", "cat, dog", "2024-01-01 00:00:00");
  std::string b = chunk("img", "STYLE", "oil", "2024-01-01 00:00:00");
  // Three tags, cat, dog and oil, show that the index was filled before the deletions, so the
  // empty answers afterwards cannot come from a library that never had rows.
  ASSERT_EQ(catalog(ALL).size(), 3u);
  ASSERT_TRUE(Repo::soft_delete(c, a).ok());
  ASSERT_TRUE(Repo::soft_delete(c, b).ok());
  EXPECT_TRUE(catalog(ALL).empty());
  EXPECT_TRUE(exported(ALL).empty());
  EXPECT_TRUE(pairs("cat", ALL).empty());
}

TEST_F(TagAggregates, ATagOnlyInDeletedChunksIsMissingEverywhere) {
  image("img");
  chunk("img", "SUBJECT", "cat", "2024-01-01 00:00:00");
  std::string gone = chunk("img", "STYLE", "cat, ghost", "2024-01-02 00:00:00");
  ASSERT_TRUE(Repo::soft_delete(c, gone).ok());
  // Even a tag row left on a tombstone is not counted.
  exec_sql(c, "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, 'ghost', 'Ghost')",
           {gone});
  // The tag row was inserted by hand, so only this call makes the next read look at it.
  chunk_writes::note_chunk_write(c);
  EXPECT_EQ(show_all(catalog(ALL)), Rows{"cat|cat|SUBJECT|1"});
  EXPECT_EQ(show_all(exported(ALL)),
            Rows{"cat|cat|SUBJECT|1|2024-01-01 00:00:00|2024-01-01 00:00:00|"});
  EXPECT_TRUE(pairs("ghost", ALL).empty());
  // The only other tag beside cat was in the deleted chunk, so cat has no partner left.
  EXPECT_TRUE(pairs("cat", ALL).empty());
}

TEST_F(TagAggregates, CasingAndCategoryComeFromTheFirstChunkOfTheLibraryInEveryScope) {
  image("old");
  image("new");
  persona("p", "P");
  map("p", "new");
  // The newer chunk is written first, so insertion order and age disagree and the expected rows
  // show that age decides.
  chunk("new", "STYLE", "red dress", "2024-03-01 00:00:00");
  chunk("old", "CLOTHING", "Red Dress", "2024-02-01 00:00:00");
  EXPECT_EQ(show_all(catalog(ALL)), Rows{"red dress|Red Dress|CLOTHING|2"});
  // The persona holds only the newer chunk. Its count is its own, 1, while spelling and category
  // still come from the older chunk outside the scope.
  EXPECT_EQ(show_all(catalog("p")), Rows{"red dress|Red Dress|CLOTHING|1"});
  EXPECT_EQ(show_all(exported("p")),
            Rows{"red dress|Red Dress|CLOTHING|1|2024-03-01 00:00:00|2024-03-01 00:00:00|P"});

  // Within one second the chunk inserted first wins, whatever its casing.
  image("tie");
  chunk("tie", "POSE", "Blue Sky", "2024-01-01 00:00:00");
  chunk("tie", "MOOD", "BLUE SKY", "2024-01-01 00:00:00");
  EXPECT_EQ(show_all(catalog(ALL)),
            (Rows{"blue sky|Blue Sky|POSE|2", "red dress|Red Dress|CLOTHING|2"}));
}

// A persona's cloud counts, spells and colours each tag as the persona's chunk list does,
// whatever other images hold: first by image age, then chunk age, then the row inserted first.
TEST_F(TagAggregates, APersonasCloudTakesCasingAndCategoryFromItsOwnChunks) {
  // All cases run in one database, so each builds its images under the persona's own prefix to
  // keep them apart.
  struct Case {
    const char* what;
    std::function<void(const std::string& p)> build;  // images named after p
    Rows want;
  };
  const Case cases[] = {
      {"casing differs by scope",
       [&](const std::string& p) {
         // The other image's chunk is older, so the library-wide rule would pick its spelling. The
         // cloud has to ignore it.
         image(p + "-elsewhere");
         chunk(p + "-elsewhere", "ATTIRE", "ZZ Velvet Gown", "2024-01-01 00:00:00");
         image(p + "-own");
         map(p, p + "-own");
         chunk(p + "-own", "SUBJECT", "zz velvet gown", "2024-06-01 00:00:00");
       },
       Rows{"zz velvet gown|zz velvet gown|SUBJECT|1"}},
      {"category differs by scope",
       [&](const std::string& p) {
         image(p + "-elsewhere");
         chunk(p + "-elsewhere", "ATTIRE", "silk", "2024-01-01 00:00:00");
         image(p + "-own");
         map(p, p + "-own");
         // Both spellings count as one tag, which gives 2. The earlier of the two chunks supplies
         // "silk" and TEXTURE.
         chunk(p + "-own", "TEXTURE", "silk", "2024-06-01 00:00:00");
         chunk(p + "-own", "STYLE", "Silk", "2024-06-02 00:00:00");
       },
       Rows{"silk|silk|TEXTURE|2"}},
      {"a tie in time goes to the row inserted first",
       [&](const std::string& p) {
         image(p + "-own");
         map(p, p + "-own");
         chunk(p + "-own", "POSE", "Blue Sky", "2024-01-01 00:00:00");
         chunk(p + "-own", "MOOD", "BLUE SKY, sea", "2024-01-01 00:00:00");
       },
       Rows{"blue sky|Blue Sky|POSE|2", "sea|sea|MOOD|1"}},
      {"deleted chunks, detached images and deleted images are left out",
       [&](const std::string& p) {
         // Each chunk to be left out is older than the one that counts and spells the tag
         // differently. Letting any of them in would change the count, the spelling or the
         // category.
         image(p + "-own");
         map(p, p + "-own");
         std::string gone = chunk(p + "-own", "STYLE", "RED, ghost", "2023-01-01 00:00:00");
         ASSERT_TRUE(Repo::soft_delete(c, gone).ok());
         chunk(p + "-own", "SUBJECT", "red", "2024-01-01 00:00:00");
         image(p + "-detached");
         map(p, p + "-detached", /*detached=*/true);
         chunk(p + "-detached", "STYLE", "Red", "2022-01-01 00:00:00");
         test::insert_image(c, {p + "-deleted", "2021-01-01 00:00:00", /*is_deleted=*/true});
         map(p, p + "-deleted");
         chunk(p + "-deleted", "STYLE", "Red", "2022-01-01 00:00:00");
       },
       Rows{"red|red|SUBJECT|1"}},
      {"the older image comes first, even with a newer chunk",
       [&](const std::string& p) {
         // The ages are crossed on purpose: the older image has the newer chunk. Sorting by chunk
         // age alone would give MOON and SUBJECT instead of Moon and SKY.
         test::insert_image(c, {p + "-old", "2024-01-01 00:00:00"});
         test::insert_image(c, {p + "-new", "2024-02-01 00:00:00"});
         map(p, p + "-old");
         map(p, p + "-new");
         chunk(p + "-new", "SUBJECT", "MOON", "2024-01-02 00:00:00");
         chunk(p + "-old", "SKY", "Moon", "2024-05-01 00:00:00");
       },
       Rows{"moon|Moon|SKY|2"}},
      {"equal counts by casing in the page's order, not by key",
       [&](const std::string& p) {
         // In UTF-16 the moon starts with D83C, below FF21, but in UTF-8 it starts with F0, above
         // EF. Ordering by bytes would therefore swap the last two rows. The tags b and B share a
         // key within one chunk, so they count once, in the first spelling.
         image(p + "-own");
         map(p, p + "-own");
         // U+1F319 is a surrogate pair in the page, so it sorts before U+FF21.
         chunk(p + "-own", "SUBJECT", "b, \xef\xbc\xa1, \xf0\x9f\x8c\x99, A, B",
               "2024-01-01 00:00:00");
       },
       Rows{"a|A|SUBJECT|1", "b|b|SUBJECT|1", "\xf0\x9f\x8c\x99|\xf0\x9f\x8c\x99|SUBJECT|1",
            "\xef\xbd\x81|\xef\xbc\xa1|SUBJECT|1"}},
      {"a persona without images", [](const std::string&) {}, Rows{}},
  };
  int n = 0;
  for (const auto& k : cases) {
    // The number gives each case a fresh persona; the first case is p0, which the check after the
    // loop reads again.
    const std::string p = "p" + std::to_string(n++);
    persona(p, p);
    k.build(p);
    EXPECT_EQ(show_all(cloud(p)), k.want) << k.what;
  }
  // The library-wide catalogue keeps its casing and category in every scope.
  EXPECT_EQ(show_all(catalog("p0")), Rows{"zz velvet gown|ZZ Velvet Gown|ATTIRE|1"});
}

TEST_F(TagAggregates, TheCatalogueCountsChunksAndThePairsCountImages) {
  image("a");
  image("b");
  // Image a has hat in two chunks. The catalogue counts both chunks, but as a partner of cat it
  // counts one image out of the two that have cat, which is 50%.
  chunk("a", "SUBJECT", "cat, hat", "2024-01-01 00:00:00");
  chunk("a", "STYLE", "hat", "2024-01-01 00:00:00");
  chunk("b", "SUBJECT", "cat", "2024-01-01 00:00:00");
  EXPECT_EQ(show_all(catalog(ALL)), (Rows{"cat|cat|SUBJECT|2", "hat|hat|SUBJECT|2"}));
  EXPECT_EQ(show_all(pairs("cat", ALL)), Rows{"hat|hat|SUBJECT|1|50%"});
}

TEST_F(TagAggregates, PercentagesAreWholeAndHalvesRoundUp) {
  struct Case {
    // The share is the second number over the first: 2 of 3 is 66.7 and shows as 67%, and 1 of 8
    // is 12.5 and shows as 13%.
    int images_with_selected, images_with_other;
    std::string want;
  };
  const Case cases[] = {
      {3, 1, "other|other|STYLE|1|33%"},
      {3, 2, "other|other|STYLE|2|67%"},
      {8, 1, "other|other|STYLE|1|13%"},  // 12.5
      {2, 2, "other|other|STYLE|2|100%"},
  };
  int n = 0;
  for (const auto& k : cases) {
    std::string selected = "sel" + std::to_string(n++);
    for (int i = 0; i < k.images_with_selected; ++i) {
      std::string id = selected + "-" + std::to_string(i);
      image(id);
      chunk(id, "SUBJECT", selected, "2024-01-01 00:00:00");
      // The other tag sits in a second chunk of the same image, so a pair is counted across the
      // chunks of an image and not only within one.
      if (i < k.images_with_other) chunk(id, "STYLE", "other", "2024-01-01 00:00:00");
    }
    EXPECT_EQ(show_all(pairs(selected, ALL)), Rows{k.want}) << selected;
    // Clears the library before the next case. Tag rows go as well, since a soft-deleted chunk
    // keeps none, and the index is told because plain SQL did the work.
    exec_sql(c, "UPDATE prompt_chunks SET is_deleted = 1");
    exec_sql(c, "DELETE FROM chunk_tags");
    chunk_writes::note_chunk_write(c);
  }
}

TEST_F(TagAggregates, PairsLeaveOutTheTagAndKeepToTheLimitAndTheScope) {
  image("a");
  image("b");
  image("c");
  persona("p", "P");
  map("p", "a");
  chunk("a", "SUBJECT", "cat, mat, hat", "2024-01-01 00:00:00");
  chunk("b", "SUBJECT", "cat, mat", "2024-01-01 00:00:00");
  chunk("c", "SUBJECT", "dog, mat", "2024-01-01 00:00:00");
  // Two images have cat. Both also have mat, which gives 100%, and one has hat, which gives 50%.
  // The mat in image c does not count because that image has no cat.
  EXPECT_EQ(show_all(pairs("cat", ALL)), (Rows{"mat|mat|SUBJECT|2|100%", "hat|hat|SUBJECT|1|50%"}));
  EXPECT_EQ(show_all(pairs("cat", ALL, 1)), Rows{"mat|mat|SUBJECT|2|100%"});
  EXPECT_TRUE(pairs("cat", ALL, 0).empty());
  // The largest limit simply means all rows; it must not wrap round or be taken for a negative
  // number.
  EXPECT_EQ(pairs("cat", ALL, UINT32_MAX).size(), 2u);
  EXPECT_TRUE(pairs("Cat", ALL).empty());  // keys are matched as given
  EXPECT_TRUE(pairs("nothing", ALL).empty());
  EXPECT_TRUE(pairs("cat", "nobody").empty());
  // The scope picks the images; every live chunk of a picked image counts.
  EXPECT_EQ(show_all(pairs("cat", "p")),
            (Rows{"hat|hat|SUBJECT|1|100%", "mat|mat|SUBJECT|1|100%"}));
  map("p", "b", /*detached=*/true);
  EXPECT_EQ(pairs("cat", "p").size(), 2u);
}

TEST_F(TagAggregates, EqualCountsComeInByteOrderOfTheKey) {
  image("a");
  // Keys are in lower case, so Zoo sorts as zoo. The letter é begins with byte C3, above any ASCII
  // letter, which puts éclair and émeu after zoo.
  chunk("a", "SUBJECT", "zebra, Émeu, apple, Zoo, éclair", "2024-01-01 00:00:00");
  std::vector<std::string> keys;
  for (const auto& e : catalog(ALL)) keys.push_back(e.tag_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"apple", "zebra", "zoo", "éclair", "émeu"}));
}

TEST_F(TagAggregates, ExportListsLivePersonaNamesCaseInsensitivelyThenExactlyAndOnce) {
  // The name Alice belongs to two personas and is expected once. Ignoring case, alice and Alice
  // are equal, so the exact order decides and the capital A comes first.
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"bob", "Bob"}, {"al1", "alice"}, {"al2", "Alice"}, {"al3", "Alice"}}) {
    persona(id, name);
  }
  // Aaron is deleted and Carl only has a detached mapping, so neither name may appear.
  persona("gone", "Aaron", /*deleted=*/true);
  persona("cut", "Carl");
  image("a");
  image("b");
  for (const char* p : {"bob", "al1", "al2", "al3", "gone"}) map(p, "a");
  map("cut", "a", /*detached=*/true);
  map("bob", "b");
  chunk("a", "SUBJECT", "cat", "2024-01-02 00:00:00");
  chunk("b", "SUBJECT", "cat, dog", "2024-01-05 00:00:00");
  // This chunk is older than the other one with dog, so it sets both the category STYLE and the
  // first-seen time.
  chunk("b", "STYLE", "dog", "2024-01-03 00:00:00");
  EXPECT_EQ(show_all(exported(ALL)),
            (Rows{"cat|cat|SUBJECT|2|2024-01-02 00:00:00|2024-01-05 00:00:00|Alice,alice,Bob",
                  "dog|dog|STYLE|2|2024-01-03 00:00:00|2024-01-05 00:00:00|Bob"}));
  // In a persona's scope every live persona of the in-scope images is named.
  EXPECT_EQ(show_all(exported("al1")),
            Rows{"cat|cat|SUBJECT|1|2024-01-02 00:00:00|2024-01-02 00:00:00|Alice,alice,Bob"});
  // A detached mapping brings no image into the scope, so the export is as empty as for an unknown
  // persona.
  EXPECT_TRUE(exported("cut").empty());
  EXPECT_TRUE(exported("nobody").empty());
}

TEST_F(TagAggregates, RowsEqualThePlainStatementsOnAGeneratedLibrary) {
  bench::ChunkLibraryOptions opts;
  opts.images = 120;  // 2,040 chunks
  opts.vocabulary = 300;
  opts.personas = 10;
  opts.seconds_between_images = 1;  // many chunks within one second, across images too
  opts.deleted_chunk_share = 0.05;
  opts.recased_share = 0.3;
  auto lib = bench::generate_chunk_library(c, opts);
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  // The generator writes through SQL and not through the chunk store, so the index is told once at
  // the end.
  chunk_writes::note_chunk_write(c);
  ASSERT_GE(lib->chunks, 2000u);

  std::vector<Persona> scopes{ALL, "nobody"};
  for (const auto& p : lib->persona_ids) scopes.emplace_back(p);
  std::vector<std::string> keys{"nothing"};
  // The ranks run from the most frequent word to the last of the 300, so common and rare tags are
  // both tried. "nothing" stands for a key the library does not have.
  for (uint32_t r : {0u, 1u, 2u, 7u, 30u, 120u, 299u}) keys.push_back(lib->tags_by_rank[r]);
  size_t rows = 0;
  for (const auto& p : scopes) {
    // Each call compares the index with the plain statements. The sum of the rows only makes sure,
    // further down, that the comparisons were not between empty lists.
    rows += catalog(p).size();
    rows += exported(p).size();
    for (const auto& key : keys) {
      for (uint32_t limit : {0u, 1u, 10u, UINT32_MAX}) rows += pairs(key, p, limit).size();
    }
  }
  for (const auto& p : lib->persona_ids) rows += cloud(p).size();
  EXPECT_TRUE(cloud("nobody").empty());
  EXPECT_GT(rows, 5000u);

  // What the translation store reads of the index, against the statements it stands for.
  auto live = tag_index::live_tags(c);
  ASSERT_TRUE(live.ok());
  std::ostringstream fast;
  std::ostringstream plain;
  // The fields are written in the order of the SQL columns below: key, smallest spelling, newest
  // time, largest row id and number of chunks. The two texts match only if the index also lists
  // its tags in key order.
  for (const auto& t : (*live)->tags()) {
    fast << t.tag_key << "|" << t.smallest_tag_en << "|" << (*live)->time(t.last_seen).bytes << "|"
         << t.newest_rowid << "|" << t.chunk_count << ";";
  }
  plain << test::query_text(
      c,
      "SELECT group_concat(r, '') FROM (SELECT ct.tag_key || '|' || MIN(ct.tag_en) || '|' || "
      "MAX(pc.created_at) || '|' || MAX(pc.rowid) || '|' || COUNT(*) || ';' AS r FROM chunk_tags "
      "ct JOIN prompt_chunks pc ON pc.id = ct.chunk_id WHERE pc.is_deleted = 0 GROUP BY "
      "ct.tag_key ORDER BY ct.tag_key)");
  EXPECT_EQ(fast.str(), plain.str());
}

TEST_F(TagAggregates, EveryWriteOfTheChunkStoreRetiresTheIndex) {
  image("a");
  image("b");
  std::string first = chunk("a", "SUBJECT", "cat", "2024-01-01 00:00:00");
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  // Each step works on what the earlier ones left. Deleting image a at the end removes dog, and
  // the first chunk is gone by then, so only bee and elk on image b remain.
  const Step steps[] = {
      {"create",
       [&] {
         ASSERT_TRUE(Repo::create(c, "a", {"STYLE", "dog", 1}).ok());
       }},
      {"update", [&] { ASSERT_TRUE(Repo::update(c, first, "cat, owl").ok()); }},
      {"append",
       [&] {
         ASSERT_TRUE(Repo::append(c, "b", {}, {{"MOOD", "bee", 1}}).ok());
       }},
      {"soft delete", [&] { ASSERT_TRUE(Repo::soft_delete(c, first).ok()); }},
      {"synced upsert",
       [&] {
         PromptChunk row{
             "synced", "b", "POSE", "elk", 1, "2020-01-01 00:00:00", "2099-01-01 00:00:00", false};
         ASSERT_TRUE(Repo::upsert_from_sync(c, row).ok());
       }},
      {"image delete", [&] { ASSERT_TRUE(Repo::soft_delete_by_source_image(c, "a").ok()); }},
  };
  for (const auto& step : steps) {
    catalog(ALL);  // builds the index
    step.run();
    catalog(ALL);  // must see the write
    // An ASSERT inside a step's lambda only leaves the lambda, and agreed does not stop the test
    // either. Checking here ends the loop at the first failing step and names it.
    if (HasFailure()) FAIL() << step.what;
  }
  EXPECT_EQ(show_all(catalog(ALL)), (Rows{"bee|bee|MOOD|1", "elk|elk|POSE|1"}));
}

TEST_F(TagAggregates, AReadBetweenAWriteAndItsCommitDoesNotOutliveTheCommit) {
  image("a");
  std::string id = chunk("a", "SUBJECT", "cat", "2024-01-01 00:00:00");
  // A second connection holds the open transaction, while catalog reads through the fixture's own
  // connection.
  auto writer_conn = pool.get();
  ASSERT_TRUE(writer_conn.ok());
  const db::Connection& w = **writer_conn;
  {
    auto tx = db::Transaction::begin(w);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(Repo::update(w, id, "cat, dog").ok());
    // Another connection rebuilds the index without the uncommitted text.
    EXPECT_EQ(show_all(catalog(ALL)), Rows{"cat|cat|SUBJECT|1"});
    // The index built by the read above knows only the old text. The commit therefore has to
    // retire it again; retiring it at the time of the update is not enough.
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(show_all(catalog(ALL)), (Rows{"cat|cat|SUBJECT|1", "dog|dog|SUBJECT|1"}));
}

TEST_F(TagAggregates, TheConnectionsOwnCheckpointSettingComesBackAfterACommit) {
  image("a");
  // 1000 is SQLite's default and 0 switches automatic checkpoints off. Trying 0 and 250 as well
  // shows that the earlier value returns, not just the default.
  for (int64_t pages : {1000, 0, 250}) {
    exec_sql(c, "PRAGMA wal_autocheckpoint = " + std::to_string(pages));
    {
      auto tx = db::Transaction::begin(c);
      ASSERT_TRUE(tx.ok());
      ASSERT_TRUE(Repo::create(c, "a", {"STYLE", "dog", 1}).ok());
      ASSERT_TRUE(Repo::create(c, "a", {"STYLE", "cat", 1}).ok());
      ASSERT_TRUE(tx->commit().ok());
    }
    // The setting belongs to a connection and not to the file, so it is read back on the one that
    // committed.
    EXPECT_EQ(*c.query_i64("PRAGMA wal_autocheckpoint"), pages);
  }
}

TEST(TagAggregateIndex, AnotherDatabaseOrOneReplacedAtTheSamePathIsReadAfresh) {
  auto catalogue_size = [](const db::DbPool& pool) {
    auto conn = pool.get();
    EXPECT_TRUE(conn.ok());
    auto rows = tag_index::get_tag_catalog(**conn, ALL);
    EXPECT_TRUE(rows.ok());
    // On failure the size is 999, which cannot be mistaken for the 0 or 1 expected below.
    return rows.ok() ? rows->size() : size_t{999};
  };
  test::TempDir dir;
  test::TempDir other_dir;
  {
    auto pool = test::migrated_pool(dir);
    auto conn = pool.get();
    ASSERT_TRUE(conn.ok());
    test::insert_image(**conn, {"a"});
    ASSERT_TRUE(Repo::create(**conn, "a", {"SUBJECT", "cat", 1}).ok());
    // The reads switch between two databases: one tag here, none in the other, then one again. An
    // index kept without regard to its database would answer wrongly from the second read on.
    EXPECT_EQ(catalogue_size(pool), 1u);
    EXPECT_EQ(catalogue_size(test::migrated_pool(other_dir)), 0u);
    EXPECT_EQ(catalogue_size(pool), 1u);
  }
  // As after the local-data reset: the file goes, and a new library starts at the same path
  // with no chunk written since the last read.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // The -wal and -shm files go too, since they belong to the old database and the new one has to
    // start without them.
    std::filesystem::remove(dir / (std::string("quillnook.db") + suffix));
  }
  EXPECT_EQ(catalogue_size(test::migrated_pool(dir)), 0u);
}

TEST_F(TagAggregates, ValuesOutsideTheStoresFormGiveThePlainStatementsAnswers) {
  image("a");
  image("b");
  persona("p", "P");
  map("p", "a");
  chunk("a", "SUBJECT", "cat, dog", "2024-01-02 00:00:00");
  // Cat is spelled differently here and its time is the one that changes below, so each odd value
  // can affect which chunk counts as the first.
  std::string odd = chunk("b", "STYLE", "Cat", "2024-01-01 00:00:00");
  // A synced row may bring a time that the column stores as a number, or nothing at all.
  for (const char* time : {"NULL", "2.5", "5"}) {
    // The value is put into the statement's text, not bound like the id, so that SQLite sees NULL
    // or a number and not a string.
    exec_sql(c, std::string("UPDATE prompt_chunks SET created_at = ") + time + " WHERE id = ?1",
             {odd});
    chunk_writes::note_chunk_write(c);
    catalog(ALL);
    catalog("p");
    exported(ALL);
    exported("p");
    pairs("cat", ALL);
    // Stops at the first value that makes the two sides differ and names it.
    if (HasFailure()) FAIL() << time;
  }
  // Where such a time must be read as text, it reads as its own text (a database written by an
  // earlier build reads again).
  auto rows = tag_index::get_tag_insights_export(c, ALL);
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  auto cat =
      std::find_if(rows->begin(), rows->end(), [](const auto& r) { return r.tag_key == "cat"; });
  ASSERT_NE(cat, rows->end());
  // The last round left the number 5. SQLite sorts numbers before text, so it is the earliest
  // time, although as text "5" would come after "2024".
  EXPECT_EQ(cat->first_seen, "5");
  EXPECT_EQ(cat->last_seen, "2024-01-02 00:00:00");
}

// ---- Through the dispatcher ----

class TagAggregateCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  Dispatcher dispatcher{Shell{dir.str(), dir.str() + "/cache", nullptr, nullptr, nullptr, nullptr}};
  db::DbPool pool = test::migrated_pool(dir);

  // The commands work on the same pool the tests use to write their rows.
  void SetUp() override { dispatcher.set_state(std::make_shared<AppState>(pool, nullptr)); }

  std::future<std::pair<bool, std::string>> call(const std::string& name,
                                                 const nlohmann::json& args) {
    // The answer arrives through a callback that may run after this function has returned, so the
    // callback shares ownership of the promise.
    auto p = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto f = p->get_future();
    EXPECT_TRUE(dispatcher.dispatch({name, args, [p](bool ok, const std::string& text) {
                                       p->set_value({ok, text});
                                     }}));
    return f;
  }
};

TEST_F(TagAggregateCommands, ACatalogueHeldInItsReadDoesNotHoldUpTheInCallCommands) {
  test_hooks::Pause in_read(tag_index::READ_POINT);
  auto catalogue = call("get_tag_catalog", {{"personaId", nullptr}});
  // Waits until the catalogue read has really stopped at its pause; otherwise the next command
  // might run before the read has begun.
  in_read.wait_reached();

  auto setting = call("get_app_setting", {{"key", "vision_provider"}});
  // If the in-call command had to wait for the paused read, this get would never return.
  EXPECT_EQ(setting.get(), std::make_pair(true, std::string("null")));
  // A wait of zero only looks: the catalogue must still be unfinished, which proves the setting
  // was answered during the read.
  EXPECT_EQ(catalogue.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // The pause has to end before the next get, which would otherwise wait for a read that cannot go
  // on.
  in_read.release();
  EXPECT_EQ(catalogue.get(), std::make_pair(true, std::string("[]")));
}

TEST_F(TagAggregateCommands, AnswerTheRecordsAndTakeTheLimitAsAnUnsignedInteger) {
  {
    auto conn = pool.get();
    ASSERT_TRUE(conn.ok());
    test::insert_image(**conn, {"a"});
    test::insert_image(**conn, {"b"});
    ASSERT_TRUE(Repo::create(**conn, "a", {"SUBJECT", "Cat, hat", 1}).ok());
    ASSERT_TRUE(Repo::create(**conn, "b", {"SUBJECT", "cat", 1}).ok());
  }
  // Leaving out personaId asks for the whole library, as null does elsewhere. The answer is
  // compared as text, so the order of the fields is checked too.
  EXPECT_EQ(call("get_tag_catalog", nlohmann::json::object()).get().second,
            R"([{"tagKey":"cat","tagEn":"Cat","category":"SUBJECT","count":2},)"
            R"({"tagKey":"hat","tagEn":"hat","category":"SUBJECT","count":1}])");
  // The limit is the largest 32-bit unsigned value. One of the two images with cat also has hat,
  // hence 50.
  EXPECT_EQ(call("get_cooccurring_tags",
                 {{"tagKey", "cat"}, {"personaId", nullptr}, {"limit", 4294967295u}})
                .get()
                .second,
            R"([{"tagKey":"hat","tagEn":"hat","category":"SUBJECT","count":1,"percentage":50}])");
  // A limit of -1 has to be refused with the names of the argument and the command, and not turned
  // into a huge limit.
  auto negative = call("get_cooccurring_tags", {{"tagKey", "cat"}, {"limit", -1}}).get();
  EXPECT_FALSE(negative.first);
  EXPECT_NE(negative.second.find("invalid args `limit` for command `get_cooccurring_tags`"),
            std::string::npos)
      << negative.second;
  auto row =
      nlohmann::json::parse(call("get_tag_insights_export", {{"personaId", nullptr}}).get().second);
  ASSERT_EQ(row.size(), 2u);
  // No image here has a persona, and the list still has to be present as an empty array, not null.
  EXPECT_EQ(row[0].at("personaNames"), nlohmann::json::array());
  std::vector<std::string> keys;
  for (auto it = row[0].begin(); it != row[0].end(); ++it) keys.push_back(it.key());
  // Counting the keys catches a field added to or lost from the export record, which the checks by
  // name would miss.
  EXPECT_EQ(keys.size(), 7u);
}

}  // namespace
}  // namespace qn

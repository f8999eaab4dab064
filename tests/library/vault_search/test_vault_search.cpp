// The paged vault search: scopes, tag and text filters, subject types, the cursor, page sizes
// and the page's tags; and, on generated libraries, page for page the same answers as the
// search's single-statement form.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "kit/library_generator.h"
#include "library/reference/vault_search_statements.h"
#include "library/vault_search/vault_search.h"
#include "repositories/source_image_repository.h"
#include "support/chunk_fixtures.h"
#include "support/library_rows.h"
#include "support/test_support.h"

namespace qn {
namespace {

// The tag index follows the chunk writes, as while the app's state lives.
[[maybe_unused]] const bool following = test::follow_chunk_writes_throughout();

using test::add_chunk;
using test::add_image;

VaultSearchInput search(const std::function<void(VaultSearchInput&)>& set = {}) {
  VaultSearchInput in;
  in.match_mode = "AND";
  in.limit = 50;
  if (set) set(in);
  return in;
}

std::vector<std::string> ids(const VaultSearchPage& page) {
  std::vector<std::string> out;
  for (const auto& i : page.items) out.push_back(i.id);
  return out;
}

// Newest first: a (01-05), b (01-04), d and c (01-03, the greater id first), f (01-02),
// g (01-01); e is deleted.
class VaultSearch : public ::testing::Test {
 protected:
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = std::move(pool.get().value());
  const db::Connection& c() { return *conn; }

  void SetUp() override {
    test::add_persona(c(), "P", "Portraits");
    test::add_persona(c(), "Q", "Neon");
    add_image(c(), {.id = "a",
                    .created_at = "2024-01-05 00:00:00",
                    .original_name = "alpha.png",
                    .subject_type = "PHOTO_PERSON"});
    add_chunk(c(), "a", "long hair", "2024-01-05 00:00:10");
    add_chunk(c(), "a", "Soft Light, studio", "2024-01-05 00:00:20");
    add_image(c(),
              {.id = "b", .created_at = "2024-01-04 00:00:00", .original_name = "beta_100%.png"});
    add_chunk(c(), "b", "Soft Light, bokeh", "2024-01-04 00:00:10");
    add_chunk(c(), "b", "soft light", "2024-01-04 00:00:20");
    add_image(c(), {.id = "c",
                    .created_at = "2024-01-03 00:00:00",
                    .original_name = "gamma.png",
                    .subject_type = "photo_person"});
    add_chunk(c(), "c", "long hair", "2024-01-03 00:00:10");
    add_chunk(c(), "c", "bokeh, neon", "2024-01-03 00:00:20", /*is_deleted=*/true);
    add_image(c(),
              {.id = "d", .created_at = "2024-01-03 00:00:00", .subject_type = "ANIME_PERSON"});
    add_chunk(c(), "d", "Neon Sign, long hair", "2024-01-03 00:00:10");
    add_image(c(), {.id = "e",
                    .created_at = "2024-01-06 00:00:00",
                    .subject_type = "PHOTO_PERSON",
                    .is_deleted = true});
    add_chunk(c(), "e", "long hair, soft light", "2024-01-06 00:00:10");
    add_image(c(),
              {.id = "f", .created_at = "2024-01-02 00:00:00", .original_name = "say \"hi\".png"});
    add_image(c(), {.id = "g",
                    .created_at = "2024-01-01 00:00:00",
                    .original_name = "Soft Light study.jpg",
                    .subject_type = "SCENERY_ARCH"});
    add_chunk(c(), "g", "sunset", "2024-01-01 00:00:10");
    test::insert_mapping(c(), "P", "a");
    test::insert_mapping(c(), "P", "b");
    test::insert_mapping(c(), "Q", "b", /*detached=*/true);
    test::insert_mapping(c(), "Q", "d");
    test::insert_mapping(c(), "P", "e");
  }

  VaultSearchPage run(const VaultSearchInput& in) {
    auto page = vault_search::search_paginated(c(), in);
    EXPECT_TRUE(page.ok()) << page.error().text();
    auto reference = vault_search_statements::search_paginated(c(), in);
    EXPECT_TRUE(reference.ok()) << reference.error().text();
    if (page.ok() && reference.ok()) {
      EXPECT_EQ(*page, *reference);
    }
    return page.ok() ? *page : VaultSearchPage{};
  }
};

TEST_F(VaultSearch, FiltersAsATable) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    VaultSearchInput input;
    V expect;
  };
  const Case cases[] = {
      {"no filter: live images newest first, the greater id first on a tie",
       search(),
       {"a", "b", "d", "c", "f", "g"}},
      {"inbox: no live mapping", search([](auto& i) { i.unmapped_only = true; }), {"c", "f", "g"}},
      {"persona: its live mappings", search([](auto& i) { i.persona_id = "P"; }), {"a", "b"}},
      {"persona wins over the inbox flag",
       search([](auto& i) {
         i.persona_id = "P";
         i.unmapped_only = true;
       }),
       {"a", "b"}},
      {"detached mapping does not count", search([](auto& i) { i.persona_id = "Q"; }), {"d"}},
      {"unknown persona", search([](auto& i) { i.persona_id = "nobody"; }), {}},
      {"one tag", search([](auto& i) { i.tags = {"long hair"}; }), {"a", "d", "c"}},
      {"AND across two chunks of one image",
       search([](auto& i) {
         i.tags = {"long hair", "soft light"};
       }),
       {"a"}},
      {"OR: any key",
       search([](auto& i) {
         i.tags = {"long hair", "soft light"};
         i.match_mode = "OR";
       }),
       {"a", "b", "d", "c"}},
      {"a key given twice in AND mode matches nothing",
       search([](auto& i) {
         i.tags = {"long hair", "long hair"};
       }),
       {}},
      {"a key given twice in OR mode",
       search([](auto& i) {
         i.tags = {"bokeh", "bokeh"};
         i.match_mode = "OR";
       }),
       {"b"}},
      {"\"or\" in lower case is AND",
       search([](auto& i) {
         i.tags = {"long hair", "soft light"};
         i.match_mode = "or";
       }),
       {"a"}},
      {"an empty mode is AND",
       search([](auto& i) {
         i.tags = {"long hair", "soft light"};
         i.match_mode = "";
       }),
       {"a"}},
      {"tags are keys as given: no lower-casing",
       search([](auto& i) { i.tags = {"Soft Light"}; }),
       {}},
      {"a deleted chunk's tags do not count", search([](auto& i) { i.tags = {"bokeh"}; }), {"b"}},
      {"a tag only in a deleted chunk", search([](auto& i) { i.tags = {"neon"}; }), {}},
      {"text: trimmed phrase in chunks or names, any case",
       search([](auto& i) { i.query = "  soft LIGHT \n"; }),
       {"a", "b", "g"}},
      {"text: words in another order are not the phrase",
       search([](auto& i) { i.query = "light soft"; }),
       {}},
      {"text: a double quote is no syntax", search([](auto& i) { i.query = "say \"hi\""; }), {"f"}},
      {"text: % in a name is the character itself",
       search([](auto& i) { i.query = "100%"; }),
       {"b"}},
      {"text: _ in a name is the character itself", search([](auto& i) { i.query = "_"; }), {"b"}},
      {"text: white space only is no filter",
       search([](auto& i) { i.query = " \t "; }),
       {"a", "b", "d", "c", "f", "g"}},
      {"text: a deleted chunk's text does not count",
       search([](auto& i) { i.query = "neon"; }),
       {"d"}},
      {"text: FTS syntax stays text", search([](auto& i) { i.query = "long OR NOT hair*"; }), {}},
      {"subject types OR together; UNCLASSIFIED is none",
       search([](auto& i) {
         i.subject_types = {"UNCLASSIFIED", "PHOTO_PERSON"};
       }),
       {"a", "b", "f"}},
      {"subject types compare exactly",
       search([](auto& i) { i.subject_types = {"photo_person"}; }),
       {"c"}},
      {"every filter at once",
       search([](auto& i) {
         i.unmapped_only = true;
         i.tags = {"long hair", "sunset"};
         i.match_mode = "OR";
         i.query = "long";
         i.subject_types = {"photo_person", "SCENERY_ARCH"};
       }),
       {"c"}},
  };
  for (const auto& k : cases) {
    auto page = run(k.input);
    EXPECT_EQ(ids(page), k.expect) << k.what;
    EXPECT_EQ(page.total_count, k.expect.size()) << k.what;
    EXPECT_EQ(page.next_cursor, std::nullopt) << k.what;
  }
}

// LIKE's wildcards and its escape character, typed into the search, match only themselves:
// whether the few images the chunk text matches are named in SQL, or so many match that
// every name is tested beside the rows.
TEST_F(VaultSearch, TypedWildcardsAndBackslashesMatchNamesLiterally) {
  const char* names[] = {"IMG_1.jpg", "img_10.png", "IMGX1.jpg", "50%.png",    "50x.png",
                         "a\\b.png",  "ab.png",     "c\\%.png",  "c\\xyz.png", "c%.png"};
  int n = 0;
  for (const char* name : names) {
    add_image(c(), {.id = "n" + std::to_string(n++),
                    .created_at = "2023-06-01 00:00:00",
                    .original_name = name});
  }
  using V = std::vector<std::string>;
  const std::pair<const char*, V> cases[] = {
      {"IMG_1", {"n1", "n0"}},         // ASCII case still folds; not IMGX1
      {"50%", {"n3"}},                 // not 50x
      {"%", {"b", "n9", "n7", "n3"}},  // the names holding a %
      {"a\\b", {"n5"}},                // not ab
      {"c\\%", {"n7"}},                // not c\xyz
      {"\\", {"n8", "n7", "n5"}},      // the names holding a backslash
  };
  for (const auto& [query, expect] : cases) {
    EXPECT_EQ(ids(run(search([&q = query](auto& i) { i.query = q; }))), expect) << query;
  }

  // More than 500 images hold the phrase, so the names are matched beside the rows.
  for (int i = 0; i < 501; ++i) {
    std::string id = "m" + std::to_string(1000 + i);
    add_image(c(), {.id = id, .created_at = "2022-01-01 00:00:00", .original_name = id + ".png"});
    add_chunk(c(), id, "img 1");
  }
  auto page = run(search([](auto& i) {
    i.query = "IMG_1";
    i.limit = 3;
  }));
  EXPECT_EQ(ids(page), (V{"n1", "n0", "m1500"}));
  EXPECT_EQ(page.total_count, 503u);
}

TEST_F(VaultSearch, PagesFollowTheCursorAndTheLimit) {
  struct Case {
    const char* what;
    uint32_t limit;
    std::optional<std::string> cursor;
    std::vector<std::string> expect;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {"first page with a look-ahead", 3, std::nullopt, {"a", "b", "d"}, "2024-01-03 00:00:00|d"},
      {"a cursor between two rows of one second",
       3,
       "2024-01-03 00:00:00|d",
       {"c", "f", "g"},
       std::nullopt},
      {"split at the first bar; the id keeps the second",
       10,
       "2024-01-03 00:00:00|d|x",
       {"d", "c", "f", "g"},
       std::nullopt},
      {"limit 0 counts as 1", 0, std::nullopt, {"a"}, "2024-01-05 00:00:00|a"},
      {"limit above 200 counts as 200",
       1000,
       std::nullopt,
       {"a", "b", "d", "c", "f", "g"},
       std::nullopt},
      {"exactly the limit: no next page",
       6,
       std::nullopt,
       {"a", "b", "d", "c", "f", "g"},
       std::nullopt},
      {"a cursor before everything", 5, "2000-01-01 00:00:00|", {}, std::nullopt},
  };
  for (const auto& k : cases) {
    auto page = run(search([&](auto& i) {
      i.limit = k.limit;
      i.cursor = k.cursor;
    }));
    EXPECT_EQ(ids(page), k.expect) << k.what;
    EXPECT_EQ(page.next_cursor, k.next) << k.what;
    EXPECT_EQ(page.total_count, 6u) << k.what;  // the cursor never narrows the count
  }
  // The same through a filter: L + 1 rows give a full page and a page of one.
  auto first = run(search([](auto& i) {
    i.tags = {"long hair"};
    i.limit = 2;
  }));
  ASSERT_TRUE(first.next_cursor);
  auto second = run(search([&](auto& i) {
    i.tags = {"long hair"};
    i.limit = 2;
    i.cursor = first.next_cursor;
  }));
  EXPECT_EQ(ids(second), std::vector<std::string>{"c"});
  EXPECT_EQ(second.total_count, 3u);
  EXPECT_EQ(second.next_cursor, std::nullopt);
}

// A database written before synced stamps were checked may hold a created_at with a bar or a
// percent sign in it (b's now sorts first): paging still walks every row once.
TEST_F(VaultSearch, NoStoredCreatedAtBreaksTheCursor) {
  test::exec_sql(c(), "UPDATE source_images SET created_at = '2024|z' WHERE id = 'b'");
  test::exec_sql(c(),
                 "UPDATE source_images SET created_at = '2024-01-02 00:00:00%7C' WHERE id = 'f'");
  for (bool filtered : {false, true}) {
    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
      auto page = run(search([&](auto& in) {
        in.limit = 1;
        in.cursor = cursor;
        if (filtered) in.tags = {"soft light"};
      }));
      EXPECT_EQ(page.total_count, filtered ? 2u : 6u);
      for (const auto& item : page.items) seen.push_back(item.id);
      cursor = page.next_cursor;
      ASSERT_LT(++pages, 10);
    } while (cursor);
    EXPECT_EQ(seen, filtered ? (std::vector<std::string>{"b", "a"})
                             : (std::vector<std::string>{"b", "a", "d", "c", "f", "g"}))
        << filtered;
  }
}

TEST_F(VaultSearch, AMalformedCursorIsInvalidInput) {
  for (auto filtered : {false, true}) {
    auto in = search([&](auto& i) {
      i.cursor = "2024-01-03 00:00:00";
      if (filtered) i.query = "soft light";
    });
    auto page = vault_search::search_paginated(c(), in);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().text(),
              "invalid input: malformed vault search cursor: 2024-01-03 00:00:00");
  }
}

TEST_F(VaultSearch, APageCarriesTheTagsOfItsImagesOnly) {
  auto page = run(search([](auto& i) { i.limit = 3; }));  // a, b, d
  const auto& tags = page.tags_by_image_id;
  EXPECT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags.at("a"), (std::vector<std::string>{"long hair", "Soft Light", "studio"}));
  // b's older chunk spells it in capitals: that casing wins, once.
  auto b = tags.at("b");
  std::sort(b.begin(), b.end());
  EXPECT_EQ(b, (std::vector<std::string>{"Soft Light", "bokeh"}));
  auto d = tags.at("d");
  std::sort(d.begin(), d.end());
  EXPECT_EQ(d, (std::vector<std::string>{"Neon Sign", "long hair"}));
  // An image without tags has no entry; a deleted chunk gives none.
  auto rest = run(search([](auto& i) { i.cursor = "2024-01-03 00:00:00|d"; }));  // c, f, g
  EXPECT_EQ(rest.tags_by_image_id.count("f"), 0u);
  EXPECT_EQ(rest.tags_by_image_id.at("c"), std::vector<std::string>{"long hair"});
}

TEST(VaultSearchEmpty, AnEmptyLibraryGivesAnEmptyPage) {
  test::TempDir dir;
  auto pool = test::migrated_pool(dir);
  auto conn = *pool.get();
  for (const auto& in : {search(), search([](auto& i) { i.tags = {"x"}; }),
                         search([](auto& i) { i.query = "x"; })}) {
    auto page = vault_search::search_paginated(*conn, in);
    ASSERT_TRUE(page.ok()) << page.error().text();
    EXPECT_EQ(*page, VaultSearchPage{});
  }
}

TEST(VaultSearchCursor, WalkingRowsOfOneSecondYieldsEachIdOnce) {
  test::TempDir dir;
  auto pool = test::migrated_pool(dir);
  auto conn = *pool.get();
  test::exec_sql(*conn, "BEGIN");
  for (int i = 0; i < 1000; ++i) {
    std::string id = "img-" + std::to_string(i * 7919 % 1000);
    add_image(*conn, {.id = id, .created_at = "2024-02-02 02:02:02", .original_name = id + ".png"});
  }
  test::exec_sql(*conn, "COMMIT");
  for (bool filtered : {false, true}) {
    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
      auto page = vault_search::search_paginated(*conn, search([&](auto& in) {
        in.limit = 7;
        in.cursor = cursor;
        if (filtered) in.query = "img";
      }));
      ASSERT_TRUE(page.ok()) << page.error().text();
      EXPECT_EQ(page->total_count, 1000u);
      for (const auto& item : page->items) seen.push_back(item.id);
      cursor = page->next_cursor;
      ASSERT_LT(++pages, 200);
    } while (cursor);
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1000u);
  }
}

// Generated libraries with a small vocabulary, so that tags are shared widely (one pass over
// every chunk) as well as rarely (a look-up per match); every page of every search must be
// the single statement's.
TEST(VaultSearchReference, GeneratedLibrariesAnswerAsTheSingleStatement) {
  test::TempDir dir;
  bench::LibraryOptions opts;
  opts.images = 1200;  // more than the store names in SQL, so the ordered pass runs too
  opts.chunks_per_image = 4;
  opts.vocabulary = 400;
  opts.personas = 5;
  opts.deleted_image_share = 0.05;
  opts.deleted_chunk_share = 0.05;
  auto lib = bench::generate_library((dir / "gen.db").string(), opts);
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  EXPECT_EQ(lib->chunks, 4800u);
  auto pool = db::DbPool::create(lib->db_path);
  ASSERT_TRUE(pool.ok());
  auto conn = *pool->get();

  std::mt19937 rng(11);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const auto& tags = lib->tags_by_rank;
  const std::vector<std::string> words = {"high",  "light", "soft lighting", "hair", "golden hour",
                                          "img_1", "vase",  "zzz",           "\"",   "a b"};
  const std::vector<std::string> types = {"PHOTO_PERSON", "UNCLASSIFIED", "ANIME_PERSON",
                                          "SCENERY_ARCH"};
  const std::vector<std::string> modes = {"AND", "OR", "or", ""};
  // Both filters common enough to stay in the pass, then random mixes.
  std::vector<VaultSearchInput> inputs = {
      search([&](auto& in) {
        in.tags = {tags[0]};
        in.query = "high";
        in.limit = 40;
      }),
      search([&](auto& in) {
        in.tags = {tags[0], tags[1]};
        in.match_mode = "OR";
        in.query = "light";
        in.limit = 40;
      }),
  };
  for (int round = 0; round < 80; ++round) {
    VaultSearchInput in = search();
    in.limit = static_cast<uint32_t>(1 + pick(60));
    switch (pick(4)) {
      case 0:
        in.unmapped_only = true;
        break;
      case 1:
        in.persona_id = lib->persona_ids[pick(lib->persona_ids.size())];
        break;
      default:
        break;
    }
    size_t n_tags = pick(4);
    for (size_t t = 0; t < n_tags; ++t) {
      // Common tags (the generic ones first) as often as rare ones.
      in.tags.push_back(pick(2) ? tags[pick(45)] : tags[pick(tags.size())]);
    }
    in.match_mode = modes[pick(modes.size())];
    if (pick(2)) in.query = words[pick(words.size())];
    if (pick(3) == 0) {
      in.subject_types = {types[pick(types.size())], types[pick(types.size())]};
    }
    inputs.push_back(in);
  }
  for (size_t round = 0; round < inputs.size(); ++round) {
    VaultSearchInput in = inputs[round];
    std::optional<std::string> cursor;
    int pages = 0;
    do {
      in.cursor = cursor;
      auto ours = vault_search::search_paginated(*conn, in);
      auto reference = vault_search_statements::search_paginated(*conn, in);
      ASSERT_TRUE(ours.ok()) << ours.error().text();
      ASSERT_TRUE(reference.ok()) << reference.error().text();
      ASSERT_EQ(*ours, *reference) << "round " << round << " page " << pages;
      cursor = ours->next_cursor;
    } while (cursor && ++pages < 25);
  }
}

TEST(VaultSearchReference, TheGeneratorKeepsTagRowsAndTheFullTextIndexInStep) {
  test::TempDir dir;
  bench::LibraryOptions opts;
  opts.images = 50;
  opts.vocabulary = 200;
  auto lib = bench::generate_library((dir / "gen.db").string(), opts);
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  auto conn = db::Connection::open(lib->db_path);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(lib->images, 50u);
  EXPECT_EQ(lib->chunks, 850u);
  EXPECT_EQ(test::query_text(*conn, "SELECT count(*) FROM prompt_chunks_fts"), "850");
  EXPECT_EQ(test::query_text(*conn, "SELECT is_demo FROM source_images WHERE id = '" +
                                        std::string(DEMO_SEED_ID) + "'"),
            "1");
  // Tag rows exactly the tag rule's for live chunks, none for deleted ones, one full-text row
  // per chunk under its rowid.
  EXPECT_EQ(test::chunk_index_faults(*conn), std::vector<std::string>{});
  // Categories are the seventeen keys upper-cased, in order per image.
  EXPECT_EQ(test::query_text(*conn, "SELECT count(DISTINCT category) FROM prompt_chunks"), "17");
  EXPECT_EQ(test::query_text(
                *conn, "SELECT count(*) FROM prompt_chunks WHERE category <> upper(category)"),
            "0");
}

}  // namespace
}  // namespace qn

// The tag-aggregate index follows the chunk writes: a seeded run interleaves every kind of
// chunk write with every read the index serves, on a real database, and holds each answer
// against the plain statements; the index is built again only where a write cannot be
// followed. A writer process killed in the middle of its saves leaves a database whose next
// start answers as the statements do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "base/uuid.h"
#include "db/transaction.h"
#include "kit/library_generator.h"
#include "library/cascade.h"
#include "library/reference/tag_aggregate_statements.h"
#include "library/reference/tag_translation_statements.h"
#include "library/reference/vault_search_statements.h"
#include "library/tag_index/reads.h"
#include "library/tag_index/tag_index.h"
#include "library/vault_search/vault_search.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/source_image_repository.h"
#include "repositories/tag_translation_repository.h"
#include "support/chunk_fixtures.h"
#include "support/test_support.h"

namespace qn {
namespace {

// The tag index follows the chunk writes, as while the app's state lives.
[[maybe_unused]] const bool following = test::follow_chunk_writes_throughout();

using Repo = PromptChunkRepository;
using Persona = std::optional<std::string>;
namespace aggregates = tag_aggregate_statements;
namespace translations = tag_translation_statements;

std::string show(const TagCatalogEntry& e) {
  return e.tag_key + "|" + e.tag_en + "|" + e.category + "|" + std::to_string(e.count);
}
std::string show(const CooccurringTagEntry& e) {
  return e.tag_key + "|" + e.tag_en + "|" + e.category + "|" + std::to_string(e.count) + "|" +
         std::to_string(e.percentage);
}
std::string show(const TagInsightsExportRow& r) {
  std::string out = r.tag_key + "|" + r.tag_en + "|" + r.category + "|" + std::to_string(r.count) +
                    "|" + r.first_seen + "|" + r.last_seen + "|";
  for (const auto& n : r.persona_names) out += n + ",";
  return out;
}
std::string show(const UntranslatedTagBacklog& b) {
  std::string out = std::to_string(b.total) + ":";
  for (const auto& k : b.tag_keys) out += k + ",";
  return out;
}
std::string show(const TagTranslationStatusPage& p) {
  std::string out = std::to_string(p.total) + ":";
  for (const auto& r : p.rows) {
    out += r.tag_key + "|" + r.tag_en + "|" + r.translated_text.value_or("-") + "|" +
           r.source.value_or("-") + "|" + r.status + "|" + r.previous_text.value_or("-") + ";";
  }
  return out;
}
std::string show(const VaultSearchPage& p) {
  std::string out = std::to_string(p.total_count) + "|" + p.next_cursor.value_or("-") + "|";
  for (const auto& i : p.items) out += i.id + ",";
  for (const auto& [image, tags] : p.tags_by_image_id) {
    out += image + ":";
    for (const auto& t : tags) out += t + ",";
  }
  return out;
}
template <typename T>
std::string show(const std::vector<T>& rows) {
  std::string out;
  for (const auto& r : rows) out += show(r) + "\n";
  return out;
}
// Whether it succeeded, without the value.

template <typename T>
std::string shown(const Result<T>& r) {
  return r.ok() ? show(*r) : "error: " + r.error().text();
}

// The reads the index serves, each beside the statements that define it. Empty when every
// answer agrees; else the first disagreement.
struct Reads {
  const db::Connection& c;
  std::vector<std::string> personas;
  std::vector<std::string> keys;

  std::string disagreement(std::mt19937_64& rng) const {
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const Persona persona = pick(3) == 0 ? Persona() : Persona(personas[pick(personas.size())]);
    const std::string key = keys[pick(keys.size())];
    const uint32_t limit = std::vector<uint32_t>{0, 1, 5, 50}[pick(4)];
    std::vector<std::string> some_keys;
    for (size_t i = 0, n = pick(4); i < n; ++i) some_keys.push_back(keys[pick(keys.size())]);
    // A key's first two characters when they are ASCII (a cut inside a character is not
    // what the page sends), else the whole key.
    const bool ascii = key.size() >= 2 && static_cast<unsigned char>(key[0]) < 0x80 &&
                       static_cast<unsigned char>(key[1]) < 0x80;
    const std::string part = ascii ? key.substr(0, 2) : key;
    const std::string search = std::vector<std::string>{"", "a", part, "zz"}[pick(4)];
    const uint32_t offset = std::vector<uint32_t>{0, 7, 1000}[pick(3)];

    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> answers = {
        {"catalogue",
         {shown(tag_index::get_tag_catalog(c, persona)),
          shown(aggregates::tag_catalog(c, persona))}},
        {"co-occurring " + key,
         {shown(tag_index::get_cooccurring_tags(c, key, persona, limit)),
          shown(aggregates::cooccurring_tags(c, key, persona, limit))}},
        // The most common key every time, so its counts are kept across many writes.
        {"co-occurring " + keys.front(),
         {shown(tag_index::get_cooccurring_tags(c, keys.front(), Persona(), 50)),
          shown(aggregates::cooccurring_tags(c, keys.front(), Persona(), 50))}},
        {"export",
         {shown(tag_index::get_tag_insights_export(c, persona)),
          shown(aggregates::tag_insights_export(c, persona))}},
        {"backlog",
         {shown(tag_index::get_untranslated_backlog(c, "ko", some_keys, limit)),
          shown(translations::untranslated_backlog(c, "ko", some_keys, limit))}},
        {"status '" + search + "'",
         {shown(tag_index::list_translation_status(c, "ko", search, some_keys, offset, 20)),
          shown(translations::status_page(c, "ko", search, some_keys, offset, 20))}},
    };
    VaultSearchInput vault;
    vault.persona_id = persona;
    vault.unmapped_only = !persona && pick(3) == 0;
    vault.tags = some_keys;
    vault.match_mode = pick(2) ? "OR" : "AND";
    if (pick(2)) vault.query = std::vector<std::string>{"a", key, "zz"}[pick(3)];
    if (pick(3) == 0) vault.subject_types = {"UNCLASSIFIED"};
    vault.limit = std::vector<uint32_t>{1, 5, 50}[pick(3)];
    answers.push_back({"vault search",
                       {shown(vault_search::search_paginated(c, vault)),
                        shown(vault_search_statements::search_paginated(c, vault))}});
    // The same two phrases every time, so their kept matches are carried across the writes.
    for (const auto& word : {keys.front(), keys[keys.size() / 2]}) {
      VaultSearchInput text;
      text.unmapped_only = false;
      text.match_mode = "AND";
      text.query = word;
      text.limit = 50;
      answers.push_back({"vault search '" + word + "'",
                         {shown(vault_search::search_paginated(c, text)),
                          shown(vault_search_statements::search_paginated(c, text))}});
    }
    if (persona) {
      answers.push_back({"cloud",
                         {shown(tag_index::get_persona_tag_frequencies(c, *persona)),
                          shown(aggregates::persona_tag_frequencies(c, *persona))}});
    }
    for (const auto& [what, pair] : answers) {
      if (pair.first != pair.second) {
        return what + "\nindex:\n" + pair.first + "\nstatements:\n" + pair.second;
      }
    }
    return "";
  }
};

class TagIndexWrites : public ::testing::Test {
 protected:
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = std::move(pool.get()).value();
  const db::Connection& c = *conn;
  bench::ChunkLibrary lib;

  void SetUp() override {
    bench::ChunkLibraryOptions opts;
    opts.images = 40;
    opts.chunks_per_image = 5;
    opts.min_tags_per_chunk = 1;
    opts.max_tags_per_chunk = 5;
    opts.vocabulary = 60;
    opts.recased_share = 0.3;
    opts.personas = 4;
    opts.deleted_chunk_share = 0.05;
    auto made = bench::generate_chunk_library(c, opts);
    ASSERT_TRUE(made.ok()) << made.error().text();
    lib = *made;
    ASSERT_TRUE(bench::generate_tag_translations(c, lib, {{{"ko", 0.5}}, 3}).ok());
  }

  std::string now() { return test::query_text(c, "SELECT CURRENT_TIMESTAMP"); }
};

TEST_F(TagIndexWrites, EveryWriteIsFollowedAndEveryReadAgrees) {
  std::mt19937_64 rng(20261213);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  bench::TagDrawer drawer(bench::ChunkLibraryOptions{.vocabulary = 70, .recased_share = 0.3}, 5);
  const std::vector<std::string> categories = {"subject", "lighting", "Mood", "composition"};
  auto new_chunk = [&] {
    return NewPromptChunk{categories[pick(categories.size())], drawer.text(), 0.5};
  };
  auto any_image = [&] { return lib.image_ids[pick(lib.image_ids.size())]; };
  auto live_chunk = [&]() -> std::optional<std::string> {
    auto ids =
        test::column_texts(c, "SELECT id FROM prompt_chunks WHERE is_deleted = 0 ORDER BY rowid");
    if (ids.empty()) return std::nullopt;
    return ids[pick(ids.size())];
  };
  auto any_chunk = [&] {
    auto ids = test::column_texts(c, "SELECT id FROM prompt_chunks ORDER BY rowid");
    return ids[pick(ids.size())];
  };
  std::vector<std::string> keys = lib.tags_by_rank;
  keys.emplace_back("no such tag");
  Reads reads{c, lib.persona_ids, keys};
  uint32_t stamp = 0;
  auto synced = [&](const std::string& id, const std::string& image, const std::string& created) {
    return PromptChunk{id,
                       image,
                       categories[pick(categories.size())],
                       drawer.text(),
                       0.7,
                       created,
                       "2090-01-01 00:00:" + std::to_string(10 + stamp++ % 50),
                       pick(5) == 0};
  };

  // What each kind of write does, and whether the index follows it or builds again: a run of
  // synced merges always rebuilds, and a synced chunk may bring a time that falls between the
  // known ones (a revived tombstone's, or an older one), which rebuilds too.
  enum Follows { FOLLOWED, MAY_REBUILD, REBUILDS };
  struct Write {
    std::string name;
    Follows follows;
    std::function<void()> run;
  };
  auto in_tx = [&](auto&& work) {
    auto done = db::run_in_transaction(c, [&]() -> Status { return work(); });
    ASSERT_TRUE(done.ok()) << done.error().text();
  };
  std::vector<Write> writes = {
      {"save", FOLLOWED,
       [&] {
         in_tx([&]() -> Status {
           const std::string image = any_image();
           QN_CHECK(Repo::soft_delete_by_source_image(c, image));
           for (size_t i = 0, n = pick(7); i < n; ++i)
             QN_CHECK(Repo::create(c, image, new_chunk()));
           return {};
         });
       }},
      {"append", FOLLOWED,
       [&] {
         auto target = live_chunk();
         if (!target) return;
         const std::string image = test::query_text(
             c, "SELECT source_image_id FROM prompt_chunks WHERE id = ?1", {*target});
         std::vector<PromptChunkTextUpdate> updates;
         if (pick(2)) updates.push_back({*target, drawer.text()});
         std::vector<NewPromptChunk> creates;
         for (size_t i = 0, n = pick(3); i < n; ++i) creates.push_back(new_chunk());
         in_tx([&] { return Repo::append(c, image, updates, creates); });
       }},
      // Outside a transaction each statement commits by itself.
      {"create alone", FOLLOWED,
       [&] { ASSERT_TRUE(Repo::create(c, any_image(), new_chunk()).ok()); }},
      {"update", FOLLOWED,
       [&] {
         if (auto id = live_chunk())
           in_tx([&] { return test::outcome(Repo::update(c, *id, drawer.text())); });
       }},
      {"delete alone", FOLLOWED, [&] { ASSERT_TRUE(Repo::soft_delete(c, any_chunk()).ok()); }},
      {"image delete", FOLLOWED,
       [&] {
         in_tx([&] {
           return test::outcome(cascade::soft_delete_source_image_cascade(c, any_image()));
         });
       }},
      {"synced rows", MAY_REBUILD,
       [&] {
         in_tx([&]() -> Status {
           // A new chunk, a newer version of a known one (now and then on another image or a
           // tombstone), and an older one that changes nothing.
           QN_CHECK(Repo::upsert_from_sync(c, synced(new_uuid_v4(), any_image(), now())));
           QN_CHECK(Repo::upsert_from_sync(c, synced(any_chunk(), any_image(), now())));
           auto old = synced(any_chunk(), any_image(), now());
           old.local_updated_at = "2000-01-01 00:00:00";
           QN_CHECK(Repo::upsert_from_sync(c, old));
           return {};
         });
       }},
      {"rolled back", FOLLOWED,
       [&] {
         auto done = db::run_in_transaction(c, [&]() -> Status {
           QN_CHECK(Repo::soft_delete_by_source_image(c, any_image()));
           QN_CHECK(Repo::create(c, any_image(), new_chunk()));
           return AppError::invalid_input("changed my mind");
         });
         ASSERT_FALSE(done.ok());
       }},
      {"persona mapping", FOLLOWED,
       [&] {
         const auto& persona = lib.persona_ids[pick(lib.persona_ids.size())];
         if (pick(2)) {
           test::exec_sql(c,
                          "INSERT OR IGNORE INTO persona_source_image_mappings (persona_id, "
                          "source_image_id) VALUES (?1, ?2)",
                          {persona, any_image()});
         } else {
           // An image the persona is not attached to fails as not found, changing nothing.
           (void)cascade::detach_persona_source_image_mapping(c, persona, any_image());
         }
       }},
      {"translation", FOLLOWED,
       [&] {
         NewTagTranslation t{keys[pick(keys.size())], "ko", pick(3) ? "번역" : " ",
                             std::vector<std::string>{"cloud", "manual", "dictionary"}[pick(3)]};
         ASSERT_TRUE(TagTranslationRepository::save(c, t).ok());
       }},
      // The command's save, laid into the index as written; with other writes in the same
      // transaction, or rolled back, it is read back instead.
      {"save as written", FOLLOWED,
       [&] {
         const std::string image = any_image();
         std::vector<NewPromptChunk> chunks;
         for (size_t i = 0, n = pick(7); i < n; ++i) chunks.push_back(new_chunk());
         in_tx([&] { return Repo::replace_image_chunks(c, image, chunks); });
       }},
      {"saves beside other writes", FOLLOWED,
       [&] {
         in_tx([&]() -> Status {
           const std::string image = any_image();
           QN_CHECK(Repo::replace_image_chunks(c, image, {new_chunk(), new_chunk()}));
           switch (pick(3)) {
             case 0:
               return Repo::replace_image_chunks(c, image, {new_chunk()});
             case 1:
               return Repo::replace_image_chunks(c, any_image(), {new_chunk(), new_chunk()});
             default: {
               QN_TRY(auto saved, Repo::list_by_source_image(c, image));
               return test::outcome(Repo::update(c, saved.back().id, drawer.text()));
             }
           }
         });
       }},
      {"save rolled back", FOLLOWED,
       [&] {
         auto done = db::run_in_transaction(c, [&]() -> Status {
           QN_CHECK(Repo::replace_image_chunks(c, any_image(), {new_chunk(), new_chunk()}));
           return AppError::invalid_input("changed my mind");
         });
         ASSERT_FALSE(done.ok());
       }},
      // A chunk dated before the newest one: its time has no place among the index's ranks.
      {"synced older chunk", MAY_REBUILD,
       [&] {
         in_tx([&] {
           return test::outcome(Repo::upsert_from_sync(
               c, synced(new_uuid_v4(), any_image(), "2001-02-03 04:05:06")));
         });
       }},
      {"bundle", REBUILDS,
       [&] {
         in_tx([&]() -> Status {
           QN_TRY(auto deferral, Repo::FullTextDeferral::begin(c));
           for (int i = 0; i < 3; ++i) {
             auto row = synced(pick(2) ? any_chunk() : new_uuid_v4(), any_image(), now());
             QN_CHECK(Repo::upsert_from_sync(c, row));
             deferral.note_changed(row.id);
           }
           return deferral.finish();
         });
       }},
  };

  ASSERT_EQ(reads.disagreement(rng), "");
  for (int step = 0; step < 400; ++step) {
    // Mostly writes the index follows; now and then one it rebuilds for.
    const Write& w = writes[pick(8) == 0 ? pick(writes.size()) : pick(writes.size() - 2)];
    SCOPED_TRACE("step " + std::to_string(step) + ": " + w.name);
    const uint64_t builds = tag_index::index_builds();
    w.run();
    const std::string wrong = reads.disagreement(rng);
    ASSERT_EQ(wrong, "");
    const uint64_t built = tag_index::index_builds() - builds;
    EXPECT_EQ(built, w.follows == FOLLOWED ? 0u : w.follows == REBUILDS ? 1u : built);
    EXPECT_LE(built, 1u);
  }
  EXPECT_EQ(test::chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(TagIndexWrites, ReadsOnOtherThreadsRunBesideTheWrites) {
  // Readers on their own connections while a writer saves: no read fails or waits forever,
  // a read that meets a commit not yet applied answers without building the index again, and
  // the index agrees with the statements once the writes are done.
  Reads reads{c, lib.persona_ids, lib.tags_by_rank};
  std::mt19937_64 first(1);
  ASSERT_EQ(reads.disagreement(first), "");
  const uint64_t builds = tag_index::index_builds();
  std::atomic<bool> stop{false};
  std::atomic<int> read_count{0};
  std::vector<std::thread> readers;
  std::atomic<bool> failed{false};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      auto own = pool.get();
      if (!own.ok()) return;
      while (!stop) {
        auto tags = tag_index::get_tag_catalog(**own, std::nullopt);
        auto status = tag_index::list_translation_status(**own, "ko", "", {}, 0, 20);
        if (!tags.ok() || !status.ok()) failed = true;
        ++read_count;
      }
    });
  }
  std::mt19937_64 rng(9);
  bench::TagDrawer drawer({}, 11);
  for (int i = 0; i < 60; ++i) {
    const std::string image = lib.image_ids[rng() % lib.image_ids.size()];
    auto done = db::run_in_transaction(c, [&]() -> Status {
      QN_CHECK(Repo::soft_delete_by_source_image(c, image));
      for (int k = 0; k < 4; ++k) QN_CHECK(Repo::create(c, image, {"subject", drawer.text(), 1}));
      return {};
    });
    ASSERT_TRUE(done.ok());
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(failed);
  EXPECT_GT(read_count, 0);
  EXPECT_EQ(tag_index::index_builds(), builds);
  // Once the writes are done, every answer agrees again.
  std::mt19937_64 check(3);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(reads.disagreement(check), "");
}

TEST_F(TagIndexWrites, ACommitWhoseChunksStraddleASecondIsFollowedWithoutABuild) {
  // A save's chunks are stamped as they are written, so a slow one can straddle a second; the
  // later chunk may well have the smaller id. Both times are newer than any the index holds.
  Reads reads{c, lib.persona_ids, lib.tags_by_rank};
  std::mt19937_64 first(5);
  ASSERT_EQ(reads.disagreement(first), "");
  const uint64_t builds = tag_index::index_builds();
  const std::string& image = lib.image_ids[0];
  auto done = db::run_in_transaction(c, [&]() -> Status {
    QN_CHECK(Repo::soft_delete_by_source_image(c, image));
    QN_TRY(auto a, Repo::create(c, image, {"subject", "red scarf, long hair", 1}));
    QN_TRY(auto b, Repo::create(c, image, {"lighting", "soft light", 1}));
    const auto [smaller, larger] = std::minmax(a.id, b.id);
    test::exec_sql(c, "UPDATE prompt_chunks SET created_at = ?1 WHERE id = ?2",
                   {"2099-01-01 00:00:01", smaller});
    test::exec_sql(c, "UPDATE prompt_chunks SET created_at = ?1 WHERE id = ?2",
                   {"2099-01-01 00:00:00", larger});
    return {};
  });
  ASSERT_TRUE(done.ok()) << done.error().text();
  std::mt19937_64 check(6);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(reads.disagreement(check), "");
  EXPECT_EQ(tag_index::index_builds(), builds);
  EXPECT_EQ(test::chunk_index_faults(c), std::vector<std::string>{});
}

TEST_F(TagIndexWrites, SavesOnTwoConnectionsAreFollowedInCommitOrder) {
  // Two writers save the same few images: whichever order their commits are applied in, the
  // index ends as the database does, without building again.
  Reads reads{c, lib.persona_ids, lib.tags_by_rank};
  std::mt19937_64 first(2);
  ASSERT_EQ(reads.disagreement(first), "");
  const uint64_t builds = tag_index::index_builds();
  std::atomic<bool> failed{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      auto own = pool.get();
      if (!own.ok()) {
        failed = true;
        return;
      }
      bench::TagDrawer drawer({}, 30 + w);
      for (int i = 0; i < 60; ++i) {
        const std::string& image = lib.image_ids[static_cast<size_t>(i + w) % 3];
        std::vector<NewPromptChunk> chunks(1 + i % 4, {"subject", drawer.text(), 1});
        auto done = db::run_in_transaction(
            **own, [&] { return Repo::replace_image_chunks(**own, image, chunks); });
        if (!done.ok()) failed = true;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(tag_index::index_builds(), builds);
  std::mt19937_64 check(4);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(reads.disagreement(check), "");
  EXPECT_EQ(test::chunk_index_faults(c), std::vector<std::string>{});
}

// A writer process saving in a loop until it is killed; a byte to `saved` after each save
// (dropped while the pipe is full).
[[noreturn]] void save_until_killed(const test::TempDir& dir,
                                    const std::vector<std::string>& images, int saved) {
  // The pool's own time-out: a loaded machine must not end the writer before it has saved.
  auto pool = db::DbPool::create((dir / "quillnook.db").string(), db::PoolOptions{});
  if (!pool.ok()) _exit(3);
  auto conn = pool->get();
  if (!conn.ok()) _exit(4);
  std::mt19937_64 rng(getpid());
  bench::TagDrawer drawer({}, getpid());
  for (;;) {
    const std::string& image = images[rng() % images.size()];
    (void)db::run_in_transaction(**conn, [&]() -> Status {
      QN_CHECK(Repo::soft_delete_by_source_image(**conn, image));
      for (int k = 0; k < 17; ++k)
        QN_CHECK(Repo::create(**conn, image, {"subject", drawer.text(), 1}));
      // Reads in between, so a kill can land while the index is being read or applied.
      return test::outcome(tag_index::get_tag_catalog(**conn, std::nullopt));
    });
    (void)!::write(saved, "s", 1);
  }
}

// A fresh start over the database: every read against the statements. 0 when all agree.
int check_fresh_start(const test::TempDir& dir, const bench::ChunkLibrary& lib) {
  auto pool = db::DbPool::create((dir / "quillnook.db").string());
  if (!pool.ok()) return 5;
  auto conn = pool->get();
  if (!conn.ok()) return 6;
  if (test::query_text(**conn, "PRAGMA integrity_check") != "ok") return 7;
  Reads reads{**conn, lib.persona_ids, lib.tags_by_rank};
  std::mt19937_64 rng(17);
  for (int i = 0; i < 30; ++i) {
    std::string wrong = reads.disagreement(rng);
    if (!wrong.empty()) {
      std::cerr << wrong << "\n";
      return 1;
    }
  }
  return 0;
}

TEST_F(TagIndexWrites, AKillDuringAWriteLeavesTheNextStartConsistent) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int saved[2];
    ASSERT_EQ(::pipe2(saved, O_NONBLOCK), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(saved[0]);
      save_until_killed(dir, lib.image_ids, saved[1]);
    }
    ::close(saved[1]);
    // Killed after a number of saves that differs by round, so the kill lands in the middle of
    // the saves that follow.
    const int saves = 5 + 7 * round;
    for (int got = 0; got < saves;) {
      pollfd p{saved[0], POLLIN, 0};
      ASSERT_GE(::poll(&p, 1, -1), 0);
      char buf[64];
      const ssize_t n = ::read(saved[0], buf, std::min<size_t>(sizeof buf, saves - got));
      if (n == 0) {
        int status = 0;
        waitpid(writer, &status, 0);
        FAIL() << "the writer stopped by itself: " << status;
      }
      if (n > 0) got += static_cast<int>(n);
    }
    ::close(saved[0]);
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    const pid_t checker = fork();
    ASSERT_GE(checker, 0);
    if (checker == 0) _exit(check_fresh_start(dir, lib));
    ASSERT_EQ(waitpid(checker, &status, 0), checker);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace qn

// Personas and persona-image mappings: the normalisation rules, the stores, the persona
// delete cascade and the sync merges.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "library/cascade.h"
#include "library/vault_search/vault_search.h"
#include "repositories/persona_repository.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/source_image_repository.h"
#include "support/chunk_fixtures.h"
#include "support/library_rows.h"
#include "support/test_support.h"

namespace qn {
namespace {

// The tag index follows the chunk writes, as while the app's state lives.
[[maybe_unused]] const bool following = test::follow_chunk_writes_throughout();

using test::exec_sql;
using test::query_text;
using Texts = std::vector<std::string>;

TEST(PersonaRules, IconsAreNormalised) {
  struct Case {
    std::optional<std::string> icon;
    std::string expect;
  };
  const Case cases[] = {
      {std::nullopt, "user"},
      {"", "user"},
      {" Mountain ", "mountain"},
      {"\u3000Camera\n", "camera"},  // Unicode white space
      {"rocket", "rocket"},          // unknown presets are kept
      {"a_b", "user"},
      {"sun-2", "sun-2"},
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(33, 'x'), "user"},
      {"\u212A", "k"},     // KELVIN SIGN lower-cases to k
      {"\u0130", "user"},  // dotted capital I lower-cases to two code points
      {"caf\u00e9", "user"},
      {"a b", "user"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(normalize_persona_icon(k.icon), k.expect) << k.icon.value_or("<none>");
  }
  EXPECT_EQ(default_persona_icon(), "user");
}

TEST(PersonaRules, CategoryScopesAreNormalised) {
  struct Case {
    std::optional<Texts> in;
    std::optional<Texts> expect;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {Texts{}, std::nullopt},
      {Texts{" subject", "Hair_Style", "SUBJECT", ""}, Texts{"SUBJECT", "HAIR_STYLE"}},
      {Texts{"  ", "\t"}, std::nullopt},
      {Texts{"stra\u00dfe", "custom_key"}, Texts{"STRASSE", "CUSTOM_KEY"}},
      {Texts{"lighting_color", "subject"}, Texts{"LIGHTING_COLOR", "SUBJECT"}},  // order kept
  };
  for (const auto& k : cases) EXPECT_EQ(normalize_target_categories(k.in), k.expect);
}

TEST(PersonaRules, StoredScopesReadAsNormalisedListsOrEveryCategory) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<Texts> expect;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {"[\"a\", 1]", std::nullopt},
      {"[]", std::nullopt},
      {"{\"a\":1}", std::nullopt},
      {"[\"subject\",\"SUBJECT\"] \n", Texts{"SUBJECT"}},
      {"[\"a\"] x", std::nullopt},
      {"[\"SUBJECT\",\"HAIR_STYLE\"]", Texts{"SUBJECT", "HAIR_STYLE"}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(PersonaRepository::parse_target_categories(k.stored), k.expect)
        << k.stored.value_or("<null>");
  }
  EXPECT_EQ(*PersonaRepository::serialize_target_categories(Texts{"SUBJECT", "HAIR_STYLE"}),
            "[\"SUBJECT\",\"HAIR_STYLE\"]");
  EXPECT_EQ(*PersonaRepository::serialize_target_categories(std::nullopt), std::nullopt);
}

class Personas : public ::testing::Test {
 protected:
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = std::move(pool.get().value());
  const db::Connection& c() { return *conn; }

  Persona created(const std::string& name, const std::optional<Texts>& scope = std::nullopt,
                  const std::optional<std::string>& icon = std::nullopt) {
    auto p = PersonaRepository::create(c(), name, std::nullopt, scope, icon);
    EXPECT_TRUE(p.ok()) << p.error().text();
    return *p;
  }
  void age(const std::string& id) {
    exec_sql(c(),
             "UPDATE personas SET updated_at = '2000-01-01 00:00:00', local_updated_at = "
             "'2000-01-01 00:00:00' WHERE id = '" +
                 id + "'");
  }
  std::string column(const std::string& id, const std::string& col) {
    return query_text(c(), "SELECT " + col + " FROM personas WHERE id = '" + id + "'");
  }
};

TEST_F(Personas, CreateNormalisesAndStoresTheNameAsGiven) {
  auto p = created("  Ada  ", Texts{"subject", " hair_style ", "SUBJECT"}, " Mountain ");
  EXPECT_EQ(p.id.size(), 36u);
  EXPECT_EQ(p.id[14], '4');  // a version-4 UUID
  EXPECT_EQ(p.name, "  Ada  ");
  EXPECT_EQ(p.icon, "mountain");
  EXPECT_EQ(p.target_categories, (Texts{"SUBJECT", "HAIR_STYLE"}));
  EXPECT_EQ(column(p.id, "target_categories"), "[\"SUBJECT\",\"HAIR_STYLE\"]");
  EXPECT_FALSE(p.is_deleted);

  auto empty = created("", Texts{});
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.icon, "user");
  EXPECT_EQ(empty.target_categories, std::nullopt);
  EXPECT_EQ(column(empty.id, "target_categories"), "<null>");
}

TEST_F(Personas, UpdateKeepsAbsentFieldsAndAlwaysStamps) {
  auto p = *PersonaRepository::create(c(), "Ada", "first", Texts{"SUBJECT"}, "camera");
  struct Case {
    const char* what;
    std::optional<std::string> name, description;
    std::optional<Texts> scope;
    std::optional<std::string> icon;
    std::string expect_name, expect_description;
    std::optional<Texts> expect_scope;
    std::string expect_icon;
  };
  const Case cases[] = {
      {"only the name", "Ada L.", std::nullopt, std::nullopt, std::nullopt, "Ada L.", "first",
       Texts{"SUBJECT"}, "camera"},
      {"a null description keeps it", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "Ada L.", "first", Texts{"SUBJECT"}, "camera"},
      {"an empty scope means every category", std::nullopt, "second", Texts{}, "A_B", "Ada L.",
       "second", std::nullopt, "user"},
      {"a null scope keeps it", std::nullopt, std::nullopt, std::nullopt, " Rocket", "Ada L.",
       "second", std::nullopt, "rocket"},
      {"a new scope", std::nullopt, std::nullopt, Texts{"hair_style"}, std::nullopt, "Ada L.",
       "second", Texts{"HAIR_STYLE"}, "rocket"},
  };
  for (const auto& k : cases) {
    age(p.id);
    auto u = PersonaRepository::update(c(), p.id, k.name, k.description, k.scope, k.icon);
    ASSERT_TRUE(u.ok()) << u.error().text();
    EXPECT_EQ(u->name, k.expect_name) << k.what;
    EXPECT_EQ(u->description, k.expect_description) << k.what;
    EXPECT_EQ(u->target_categories, k.expect_scope) << k.what;
    EXPECT_EQ(u->icon, k.expect_icon) << k.what;
    EXPECT_NE(u->updated_at, "2000-01-01 00:00:00") << k.what;
    EXPECT_NE(u->local_updated_at, "2000-01-01 00:00:00") << k.what;
    EXPECT_EQ(u->created_at, p.created_at) << k.what;
  }
}

TEST_F(Personas, DeletedOrUnknownPersonasAreNotFoundAndStayUnchanged) {
  auto p = created("Ada");
  ASSERT_TRUE(PersonaRepository::soft_delete(c(), p.id).ok());
  age(p.id);
  auto u = PersonaRepository::update(c(), p.id, "B", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().text(), "not found: persona " + p.id + " not found");
  EXPECT_EQ(column(p.id, "name"), "Ada");
  EXPECT_EQ(column(p.id, "local_updated_at"), "2000-01-01 00:00:00");
  EXPECT_EQ(PersonaRepository::update(c(), "nope", "B", {}, {}, {}).error().text(),
            "not found: persona nope not found");
  EXPECT_FALSE(PersonaRepository::get(c(), p.id)->has_value());
  EXPECT_TRUE(PersonaRepository::list(c())->empty());
  auto dirty = PersonaRepository::list_dirty_since(c(), "");
  ASSERT_EQ(dirty->size(), 1u);
  EXPECT_TRUE(dirty->front().is_deleted);
}

TEST_F(Personas, StoredValuesBreakingTheRulesReadNormalised) {
  auto p = created("Ada");
  exec_sql(c(),
           "UPDATE personas SET icon = 'Bad Icon!', target_categories = '[\"x\", 3]' WHERE "
           "id = '" +
               p.id + "'");
  auto read = PersonaRepository::get(c(), p.id);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->icon, "user");
  EXPECT_EQ((*read)->target_categories, std::nullopt);
  exec_sql(c(),
           "UPDATE personas SET icon = ' Cat ', target_categories = '[\"subject\"]' WHERE "
           "id = '" +
               p.id + "'");
  EXPECT_EQ(PersonaRepository::list(c())->front().icon, "cat");
  EXPECT_EQ(PersonaRepository::list(c())->front().target_categories, Texts{"SUBJECT"});
}

TEST_F(Personas, SyncMergeIsNewestWinsAndFillsDefaults) {
  auto p = created("Ada");
  exec_sql(c(), "UPDATE personas SET local_updated_at = '2024-05-05 00:00:00' WHERE id = '" + p.id +
                    "'");
  test::add_image(c(), {.id = "img"});
  test::insert_mapping(c(), p.id, "img");
  Persona incoming = *PersonaRepository::get(c(), p.id).value();
  incoming.name = "Remote";
  incoming.local_updated_at = "2024-05-05 00:00:00";
  EXPECT_EQ(PersonaRepository::upsert_from_sync(c(), incoming)->name, "Ada");  // a tie
  incoming.local_updated_at = "2024-05-06 00:00:00";
  incoming.is_deleted = true;
  incoming.created_at = "1999-01-01 00:00:00";
  auto merged = PersonaRepository::upsert_from_sync(c(), incoming);
  ASSERT_TRUE(merged.ok()) << merged.error().text();
  EXPECT_EQ(merged->name, "Remote");
  EXPECT_TRUE(merged->is_deleted);
  EXPECT_EQ(merged->created_at, p.created_at);
  // The persona's mappings are not touched by its merged tombstone.
  EXPECT_EQ(query_text(c(), "SELECT is_deleted FROM persona_source_image_mappings"), "0");

  // A row from an older device carries neither icon nor scope.
  auto row = codec::read<Persona>(nlohmann::json::parse(
      R"({"id":"r1","name":"Old","createdAt":"2023-01-01 00:00:00","updatedAt":"2023-01-01 00:00:00","localUpdatedAt":"2023-01-01 00:00:00","isDeleted":false})"));
  ASSERT_TRUE(row.ok()) << row.error().text();
  auto stored = PersonaRepository::upsert_from_sync(c(), *row);
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  EXPECT_EQ(stored->icon, "user");
  EXPECT_EQ(stored->target_categories, std::nullopt);
  EXPECT_EQ(column("r1", "target_categories"), "<null>");
  EXPECT_EQ(stored->created_at, "2023-01-01 00:00:00");
}

// The persona delete cascade, run as delete_persona runs it: in one transaction.
Status delete_persona(const db::Connection& c, const std::string& id) {
  QN_TRY(auto tx, db::Transaction::begin(c));
  QN_CHECK(cascade::soft_delete_persona_cascade(c, id));
  return tx.commit();
}

TEST_F(Personas, DeleteDetachesItsLiveImagesAndTemplatesOnly) {
  auto p = created("Ada");
  auto other = created("Bea");
  for (const auto* id : {"i1", "i2", "i3", "shared", "gone"}) test::add_image(c(), {.id = id});
  exec_sql(c(), "UPDATE source_images SET is_deleted = 1 WHERE id = 'gone'");
  for (const auto* id : {"i1", "i2", "i3", "shared", "gone"}) test::insert_mapping(c(), p.id, id);
  test::insert_mapping(c(), other.id, "shared");
  test::add_chunk(c(), "i1", "long hair");
  exec_sql(c(),
           "INSERT INTO prompt_templates (id, title, tags_json, variables_json, persona_id, "
           "local_updated_at, is_deleted) VALUES "
           "('t1', 'live', '[]', '[]', '" +
               p.id +
               "', '2000-01-01 00:00:00', 0), "
               "('t2', 'deleted', '[]', '[]', '" +
               p.id +
               "', '2000-01-01 00:00:00', 1), "
               "('t3', 'other', '[]', '[]', '" +
               other.id + "', '2000-01-01 00:00:00', 0)");

  ASSERT_TRUE(delete_persona(c(), p.id).ok());
  EXPECT_EQ(
      test::rows(c(),
                 "SELECT source_image_id, is_deleted FROM "
                 "persona_source_image_mappings WHERE persona_id = '" +
                     p.id + "' ORDER BY source_image_id"),
      (std::vector<Texts>{{"gone", "0"}, {"i1", "1"}, {"i2", "1"}, {"i3", "1"}, {"shared", "1"}}));
  EXPECT_EQ(test::rows(c(),
                       "SELECT id, ifnull(persona_id, 'NULL'), local_updated_at <> "
                       "'2000-01-01 00:00:00' FROM prompt_templates ORDER BY id"),
            (std::vector<Texts>{{"t1", "NULL", "1"}, {"t2", p.id, "0"}, {"t3", other.id, "0"}}));
  EXPECT_EQ(column(p.id, "is_deleted"), "1");
  // Images and chunks stay; those without another persona are in the Inbox.
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM source_images WHERE is_deleted = 0"), "4");
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM chunk_tags"), "1");
  VaultSearchInput inbox;
  inbox.unmapped_only = true;
  inbox.match_mode = "AND";
  inbox.limit = 10;
  auto page = vault_search::search_paginated(c(), inbox);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total_count, 3u);  // i1, i2, i3; "shared" keeps Bea

  // An unknown id succeeds and changes nothing; a tombstone is stamped again.
  EXPECT_TRUE(delete_persona(c(), "nobody").ok());
  age(p.id);
  EXPECT_TRUE(delete_persona(c(), p.id).ok());
  EXPECT_NE(column(p.id, "local_updated_at"), "2000-01-01 00:00:00");
}

TEST_F(Personas, AFailingStepRollsTheWholeDeleteBack) {
  auto p = created("Ada");
  for (const auto* id : {"i1", "i2"}) {
    test::add_image(c(), {.id = id});
    test::insert_mapping(c(), p.id, id);
  }
  exec_sql(c(),
           "INSERT INTO prompt_templates (id, title, tags_json, variables_json, persona_id) "
           "VALUES ('t1', 'live', '[]', '[]', '" +
               p.id + "')");
  // The persona row itself refuses the last step.
  exec_sql(c(),
           "CREATE TRIGGER refuse BEFORE UPDATE OF is_deleted ON personas BEGIN SELECT "
           "RAISE(ABORT, 'refused'); END");
  auto st = delete_persona(c(), p.id);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "database error: refused");
  EXPECT_EQ(
      query_text(c(), "SELECT count(*) FROM persona_source_image_mappings WHERE is_deleted = 0"),
      "2");
  EXPECT_EQ(query_text(c(), "SELECT persona_id FROM prompt_templates"), p.id);
  EXPECT_EQ(column(p.id, "is_deleted"), "0");
  EXPECT_FALSE(c().in_transaction());
}

class Mappings : public Personas {
 protected:
  void SetUp() override {
    test::add_persona(c(), "p", "P");
    test::add_persona(c(), "q", "Q");
    test::add_image(c(), {.id = "img"});
    test::add_chunk(c(), "img", "long hair");
  }
  std::string mapping_stamp() {
    return query_text(c(),
                      "SELECT local_updated_at FROM persona_source_image_mappings WHERE "
                      "persona_id = 'p'");
  }
};

TEST_F(Mappings, AttachIsIdempotentAndRevivesTheFirstRow) {
  auto first = PersonaSourceImageMappingRepository::create(c(), "p", "img");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->id.size(), 36u);
  auto again = PersonaSourceImageMappingRepository::create(c(), "p", "img");
  EXPECT_EQ(again->id, first->id);
  ASSERT_TRUE(PersonaSourceImageMappingRepository::soft_delete_pair(c(), "p", "img").ok());
  exec_sql(c(),
           "UPDATE persona_source_image_mappings SET local_updated_at = '2000-01-01 00:00:00'");
  auto revived = PersonaSourceImageMappingRepository::create(c(), "p", "img");
  EXPECT_EQ(revived->id, first->id);
  EXPECT_FALSE(revived->is_deleted);
  EXPECT_NE(revived->local_updated_at, "2000-01-01 00:00:00");
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM persona_source_image_mappings"), "1");

  auto dangling = PersonaSourceImageMappingRepository::create(c(), "nobody", "img");
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().text(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(Mappings, DetachTwiceGivesTheNotFoundTextAndLeavesTheImage) {
  ASSERT_TRUE(PersonaSourceImageMappingRepository::create(c(), "p", "img").ok());
  ASSERT_TRUE(cascade::detach_persona_source_image_mapping(c(), "p", "img").ok());
  auto second = cascade::detach_persona_source_image_mapping(c(), "p", "img");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(),
            "not found: no active mapping between persona p and source_image img");
  EXPECT_EQ(query_text(c(), "SELECT is_deleted FROM source_images"), "0");
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM prompt_chunks WHERE is_deleted = 0"), "1");
  EXPECT_EQ(query_text(c(), "SELECT count(*) FROM chunk_tags"), "1");
  auto inbox = SourceImageRepository::list_unmapped(c());
  ASSERT_EQ(inbox->size(), 1u);
  EXPECT_EQ(inbox->front().id, "img");
}

TEST_F(Mappings, ListsShowLiveRowsAndTheDirtyListNeverTheDemoImage) {
  ASSERT_TRUE(PersonaSourceImageMappingRepository::create(c(), "p", "img").ok());
  ASSERT_TRUE(PersonaSourceImageMappingRepository::create(c(), "q", "img").ok());
  ASSERT_TRUE(PersonaSourceImageMappingRepository::soft_delete_pair(c(), "q", "img").ok());
  auto live = PersonaSourceImageMappingRepository::list_by_image(c(), "img");
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ(live->front().persona_id, "p");
  EXPECT_EQ(PersonaSourceImageMappingRepository::list_all(c())->size(), 1u);

  test::add_image(c(), {.id = std::string(DEMO_SEED_ID), .is_demo = true});
  ASSERT_TRUE(
      PersonaSourceImageMappingRepository::create(c(), "p", std::string(DEMO_SEED_ID)).ok());
  ASSERT_TRUE(
      PersonaSourceImageMappingRepository::create(c(), "q", std::string(DEMO_SEED_ID)).ok());
  ASSERT_TRUE(
      PersonaSourceImageMappingRepository::soft_delete_pair(c(), "q", std::string(DEMO_SEED_ID))
          .ok());
  auto dirty = PersonaSourceImageMappingRepository::list_dirty_since(c(), "");
  ASSERT_EQ(dirty->size(), 2u);  // p-img live, q-img detached
  for (const auto& m : *dirty) EXPECT_EQ(m.source_image_id, "img");

  EXPECT_EQ(*PersonaSourceImageMappingRepository::soft_delete_by_image(c(), "img"), 1u);
  EXPECT_EQ(*PersonaSourceImageMappingRepository::soft_delete_by_image(c(), "img"), 0u);
}

TEST_F(Mappings, SyncMergeIsNewestWinsById) {
  auto local = *PersonaSourceImageMappingRepository::create(c(), "p", "img");
  exec_sql(c(),
           "UPDATE persona_source_image_mappings SET local_updated_at = '2024-05-05 00:00:00'");
  auto older = local;
  older.local_updated_at = "2024-01-01 00:00:00";
  older.is_deleted = true;
  auto kept = PersonaSourceImageMappingRepository::upsert_from_sync(c(), older);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->is_deleted);
  EXPECT_EQ(kept->local_updated_at, "2024-05-05 00:00:00");
  auto newer = older;
  newer.local_updated_at = "2024-06-01 00:00:00";
  auto detached = PersonaSourceImageMappingRepository::upsert_from_sync(c(), newer);
  EXPECT_TRUE(detached->is_deleted);
  EXPECT_EQ(detached->local_updated_at, "2024-06-01 00:00:00");

  auto twin = newer;
  twin.id = "another-id";
  auto clash = PersonaSourceImageMappingRepository::upsert_from_sync(c(), twin);
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().kind(), ErrorKind::Database);
  auto stranger = newer;
  stranger.id = "x";
  stranger.persona_id = "unknown";
  EXPECT_EQ(PersonaSourceImageMappingRepository::upsert_from_sync(c(), stranger).error().text(),
            "database error: FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace qn

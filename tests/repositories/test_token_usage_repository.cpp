/*
 * Exercises the token usage log at two levels: directly through the repository's static functions
 * on one SQLite connection, and through the named commands that take and return JSON text. Each
 * test starts from a freshly migrated database in its own temporary directory, with two image rows
 * already present. Tests add records through a helper that overwrites the creation time, then
 * compare what the reads return with totals worked out by hand. Records must be committed before a
 * command is called, because commands reach the database through the pool and not through the
 * test's own connection.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <utility>

#include "app/state.h"
#include "commands/registry.h"
#include "repositories/token_usage_repository.h"
#include "support/test_support.h"

namespace qn {
namespace {

using Repo = TokenUsageRepository;
using Strings = std::vector<std::string>;

// Member order matters: the pool is built from the directory and the connection is taken from the
// pool. Destruction runs in reverse, so the connection goes first and the directory last.
class TokenUsage : public ::testing::Test {
 protected:
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
  db::PooledConnection conn = *pool.get();

  // Records refer to images by foreign key, so a record for "img" or "img2" can be inserted only
  // once these rows exist.
  void SetUp() override {
    ASSERT_TRUE(conn->exec("INSERT INTO source_images (id, image_local_path) VALUES "
                           "('img', 'images/img.png'), ('img2', 'images/img2.png')")
                    .ok());
  }

  // Records one call and moves it to `at`, so tests control the order of records.
  TokenUsageLog record(const std::string& provider, const std::string& model,
                       const std::string& feature, uint32_t total,
                       const std::string& at = "2025-01-01 12:00:00",
                       std::optional<std::string> image = std::nullopt,
                       std::optional<uint32_t> duration = 100, uint32_t prompt = 1,
                       uint32_t completion = 2) {
    auto log = Repo::insert(
        *conn, {provider, model, feature, std::move(image), prompt, completion, total, duration});
    EXPECT_TRUE(log.ok()) << log.error().text();
    // The insert takes no creation time, so the time is set by a second statement. The returned
    // copy gets the same value, which lets tests compare it as a whole with a row read back later.
    auto stmt = *conn->prepare("UPDATE token_usage_logs SET created_at = ?1 WHERE id = ?2");
    EXPECT_TRUE(stmt.bind_all(at, log->id).ok());
    EXPECT_TRUE(stmt.exec().ok());
    log->created_at = at;
    return *log;
  }

  // Runs a command by name against a new application state built on the fixture's pool, so it sees
  // the rows the test has committed. The arguments must be valid JSON, since the parse throws
  // otherwise.
  commands::Outcome call(const std::string& name, const std::string& args) {
    auto state = std::make_shared<AppState>(pool, nullptr);
    CommandContext ctx{Shell{dir.str(), dir.str()}, state};
    return commands::find_command(name)->invoke(ctx, nlohmann::json::parse(args));
  }

  // Reduces records to their ids in the order given, so one comparison checks both membership and
  // order.
  static Strings ids(const std::vector<TokenUsageLog>& logs) {
    Strings out;
    for (const auto& l : logs) out.push_back(l.id);
    return out;
  }
};

TEST_F(TokenUsage, InsertStoresTheRecordUnchangedUnderANewId) {
  // The total of 99 deliberately differs from 10 + 20 = 30, so a total derived from the parts
  // would be noticed.
  auto a = Repo::insert(*conn, {"gemini", "", "decompose", "img", 10, 20, 99, std::nullopt});
  ASSERT_TRUE(a.ok()) << a.error().text();
  // This is the shape of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      a->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // In this fixed-width form text order equals time order, which suits the date bounds and
  // newest-first order used in the other tests.
  EXPECT_TRUE(std::regex_match(a->created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // The total is the caller's, never recomputed; empty texts are accepted.
  EXPECT_EQ(*a, (TokenUsageLog{a->id, "gemini", "", "decompose", "img", 10, 20, 99, std::nullopt,
                               a->created_at}));
  auto b = Repo::insert(*conn, {"ollama", "m", "translate", std::nullopt, 0, 0, 0, 5});
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a->id, b->id);

  // An unknown image makes the insert fail, and the count below stays at the two earlier rows.
  auto missing_image = Repo::insert(*conn, {"gemini", "m", "decompose", "nope", 1, 1, 2, 1});
  ASSERT_FALSE(missing_image.ok());
  EXPECT_EQ(missing_image.error().text(), "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(*conn->query_i64("SELECT COUNT(*) FROM token_usage_logs"), 2);
}

TEST_F(TokenUsage, AnEmptyLogAnswersZerosAndEmptyLists) {
  // SQL gives NULL for an average over no rows; the summary must turn that into 0.0.
  EXPECT_EQ(*Repo::get_summary(*conn, {}), (TokenUsageSummary{0, 0, 0, 0, 0.0}));
  EXPECT_TRUE(Repo::get_feature_breakdown(*conn, {})->empty());
  EXPECT_TRUE(Repo::get_by_model(*conn, {})->empty());
  EXPECT_TRUE(Repo::list_recent(*conn, {}, 50)->empty());
  // Having no record is a successful result holding an empty optional, not an error.
  EXPECT_EQ(*Repo::get_latest_for_image(*conn, "img"), std::nullopt);
  EXPECT_EQ(*Repo::delete_all(*conn), 0u);
}

TEST_F(TokenUsage, FiltersNarrowEveryReadTheSameWay) {
  // Durations are 100, null, 100 (the helper's default), 300 and 500. The average over all five
  // records is therefore 1000 / 4 = 250, with the null left out of the divisor too.
  auto first = record("gemini", "flash", "decompose", 100, "2025-01-01 00:00:00", "img", 100);
  record("openai", "gpt", "deepen", 200, "2025-01-02 00:00:00", "img", std::nullopt);
  auto mid = record("anthropic", "claude", "translate", 300, "2025-01-03 00:00:00");
  record("ollama", "flash", "decompose", 400, "2025-01-04 00:00:00", "img2", 300);
  auto last = record("custom", "flash", "decompose", 500, "2025-01-05 00:00:00", "img2", 500);

  // In the last case the dates drop the "custom" record of 5 January, leaving 100 + 400 = 500
  // tokens and an average duration of (100 + 300) / 2 = 200.
  struct Case {
    const char* name;
    TokenUsageFilter filter;
    uint32_t calls, total;
    double avg;
  } cases[] = {
      {"no filter", {}, 5, 1500, 250.0},
      {"bounds are inclusive",
       {.start_date = "2025-01-02 00:00:00", .end_date = "2025-01-04 00:00:00"},
       3,
       900,
       200.0},
      {"model", {.model = "flash"}, 3, 1000, 300.0},
      {"feature", {.feature = "decompose"}, 3, 1000, 300.0},
      {"null durations leave the average", {.feature = "deepen"}, 1, 200, 0.0},
      {"no provider list matches all", {.providers = std::nullopt}, 5, 1500, 250.0},
      {"an empty provider list matches none", {.providers = Strings{}}, 0, 0, 0.0},
      {"three providers", {.providers = Strings{"gemini", "ollama", "custom"}}, 3, 1000, 300.0},
      {"every filter at once",
       {"2025-01-01 00:00:00", "2025-01-04 00:00:00", "flash", "decompose",
        Strings{"gemini", "ollama", "custom"}},
       2,
       500,
       200.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = Repo::get_summary(*conn, c.filter);
    ASSERT_TRUE(summary.ok()) << summary.error().text();
    EXPECT_EQ(summary->total_calls, c.calls);
    EXPECT_EQ(summary->total_tokens, c.total);
    // Each record here uses the helper's defaults of 1 prompt and 2 completion tokens, so these
    // sums follow from the number of calls.
    EXPECT_EQ(summary->total_prompt_tokens, c.calls);
    EXPECT_EQ(summary->total_completion_tokens, 2 * c.calls);
    EXPECT_DOUBLE_EQ(summary->avg_duration_ms, c.avg);

    // The other reads take the same filters, less the ones they do not know.
    TokenUsageFilter no_model = c.filter;
    no_model.model.reset();
    uint32_t listed = 0;
    uint32_t by_feature = 0;
    uint32_t by_model = 0;
    // The limit of 100 is well above the five records, so the list length is a true count of
    // matches.
    auto recent = Repo::list_recent(*conn, no_model, 100);
    ASSERT_TRUE(recent.ok()) << recent.error().text();
    listed = static_cast<uint32_t>(recent->size());
    auto models = Repo::get_by_model(*conn, no_model);
    ASSERT_TRUE(models.ok()) << models.error().text();
    for (const auto& m : *models) by_model += m.total_tokens;
    TokenUsageFilter dates_and_providers = no_model;
    dates_and_providers.feature.reset();
    auto features = Repo::get_feature_breakdown(*conn, dates_and_providers);
    ASSERT_TRUE(features.ok()) << features.error().text();
    for (const auto& f : *features) by_feature += f.total_calls;
    // The case's own numbers no longer apply once a filter is dropped: the "model" case goes from
    // 3 calls to 5. The summary, checked above, serves as the reference for the reduced filters.
    auto expected = *Repo::get_summary(*conn, no_model);
    EXPECT_EQ(listed, expected.total_calls);
    EXPECT_EQ(by_model, expected.total_tokens);
    EXPECT_EQ(by_feature, Repo::get_summary(*conn, dates_and_providers)->total_calls);
  }
  EXPECT_EQ(ids(*Repo::list_recent(*conn, {}, 100)).front(), last.id);
  EXPECT_EQ(ids(*Repo::list_recent(*conn, {}, 100)).back(), first.id);
  // The order is not by descending tokens: "deepen" with 200 comes before "translate" with 300.
  EXPECT_EQ(*Repo::get_feature_breakdown(*conn, {}),
            (std::vector<FeatureUsageSummary>{
                {"decompose", 3, 1000}, {"deepen", 1, 200}, {"translate", 1, 300}}));
  // With both bounds on the same second, the record of that second still matches because both ends
  // are inclusive.
  EXPECT_EQ(
      ids(*Repo::list_recent(
          *conn, {.start_date = "2025-01-03 00:00:00", .end_date = "2025-01-03 00:00:00"}, 9)),
      Strings{mid.id});
}

TEST_F(TokenUsage, ClearRemovesEveryRecordAndLeavesTheConnectionAsItWas) {
  // Read before the delete, because the test asserts that the value is unchanged afterwards and
  // not that it has a particular setting.
  int64_t secure_delete = *conn->query_i64("PRAGMA secure_delete");
  for (int i = 0; i < 3; ++i) record("gemini", "m", "decompose", 1, "2025-01-01 00:00:00", "img");
  EXPECT_EQ(*Repo::delete_all(*conn), 3u);
  EXPECT_EQ(*conn->query_i64("SELECT COUNT(*) FROM token_usage_logs"), 0);
  EXPECT_EQ(*conn->query_i64("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(*conn->query_i64("PRAGMA secure_delete"), secure_delete);
  // Inside a caller's transaction the settings cannot change, and the delete still works.
  record("gemini", "m", "decompose", 1);
  // SQLite ignores a change to foreign_keys while a transaction is open, so the delete has to
  // succeed with enforcement still on.
  ASSERT_TRUE(conn->exec("BEGIN").ok());
  EXPECT_EQ(*Repo::delete_all(*conn), 1u);
  ASSERT_TRUE(conn->exec("COMMIT").ok());
  EXPECT_EQ(*conn->query_i64("PRAGMA foreign_keys"), 1);
  auto orphan = Repo::insert(*conn, {"gemini", "m", "decompose", "nope", 1, 1, 2, 1});
  EXPECT_FALSE(orphan.ok());
}

TEST_F(TokenUsage, ByModelSplitsProvidersAndOrdersByTotal) {
  // Both providers use the same model name, so grouping by model alone would give one row of 55.
  // Grouped by provider as well, gemini adds up to 10 + 15 = 25 and sorts after custom's 30.
  record("gemini", "shared", "decompose", 10, "2025-01-01 00:00:00", std::nullopt, 1, 3, 4);
  record("custom", "shared", "decompose", 30);
  record("gemini", "shared", "deepen", 15, "2025-01-01 00:00:00", std::nullopt, 1, 3, 4);
  EXPECT_EQ(*Repo::get_by_model(*conn, {}),
            (std::vector<ModelUsageBreakdown>{{"custom", "shared", 1, 1, 2, 30},
                                              {"gemini", "shared", 2, 6, 8, 25}}));
}

// Three totals of 4,000,000,000 make 12,000,000,000, which would wrap to 3,410,065,408 in 32 bits;
// the maximum is expected instead. Each column is clamped by itself, so the completion sum stays
// exact at 3 * 7 = 21.
TEST_F(TokenUsage, SumsPastThe32BitRangeSaturate) {
  for (int i = 0; i < 3; ++i) {
    record("gemini", "big", "decompose", 4'000'000'000u, "2025-01-01 00:00:00", std::nullopt, 1,
           3'000'000'000u, 7);
  }
  auto summary = Repo::get_summary(*conn, {});
  ASSERT_TRUE(summary.ok()) << summary.error().text();
  EXPECT_EQ(*summary, (TokenUsageSummary{3, UINT32_MAX, 21, UINT32_MAX, 1.0}));
  auto models = Repo::get_by_model(*conn, {});
  ASSERT_TRUE(models.ok()) << models.error().text();
  EXPECT_EQ(models->at(0), (ModelUsageBreakdown{"gemini", "big", 3, UINT32_MAX, 21, UINT32_MAX}));
  auto features = Repo::get_feature_breakdown(*conn, {});
  ASSERT_TRUE(features.ok()) << features.error().text();
  EXPECT_EQ(features->at(0), (FeatureUsageSummary{"decompose", 3, UINT32_MAX}));
  // A single stored value out of range is still a failed read.
  ASSERT_TRUE(conn->exec("UPDATE token_usage_logs SET total_tokens = -1").ok());
  // Clamping is for sums only; reading back a row that holds -1 must report an error.
  EXPECT_FALSE(Repo::list_recent(*conn, {}, 5).ok());
}

// The first two records share a second, and their ids are random, so only insertion order can
// place b ahead of a.
TEST_F(TokenUsage, RecentAndLatestBreakSameSecondTiesByInsertOrder) {
  auto a = record("gemini", "m", "decompose", 1, "2025-01-01 00:00:00", "img");
  auto b = record("gemini", "m", "decompose", 2, "2025-01-01 00:00:00", "img");
  record("gemini", "m", "deepen", 3, "2025-02-01 00:00:00", "img");
  record("gemini", "m", "translate", 4, "2025-02-01 00:00:00", "img");
  // The newest record of all belongs to the other image, so a lookup that ignored the image would
  // return it for "img".
  auto other = record("gemini", "m", "decompose", 5, "2025-03-01 00:00:00", "img2");
  EXPECT_EQ(ids(*Repo::list_recent(*conn, {.feature = "decompose"}, 10)),
            (Strings{other.id, b.id, a.id}));
  // Deepen and translate records of the image do not count, newer as they are.
  EXPECT_EQ(*Repo::get_latest_for_image(*conn, "img"), b);
  EXPECT_EQ(*Repo::get_latest_for_image(*conn, "img2"), other);
  EXPECT_EQ(*Repo::get_latest_for_image(*conn, "unknown"), std::nullopt);
}

TEST_F(TokenUsage, RecentLimitsThroughTheCommand) {
  // One transaction spares a commit for each of the 1100 inserts. It must end before the first
  // command, or a different connection would not see the rows.
  ASSERT_TRUE(conn->exec("BEGIN").ok());
  for (int i = 0; i < 1100; ++i) record("gemini", "m", "decompose", 1);
  ASSERT_TRUE(conn->exec("COMMIT").ok());
  // A null limit and an absent one both mean 50, while 0 is a real limit that gives an empty list.
  // The 1100 rows leave enough to show that 1001 is not cut to a round 1000.
  struct Case {
    const char* args;
    size_t rows;
  } cases[] = {
      {R"({"limit":null})", 50},   {R"({})", 50}, {R"({"limit":0})", 0}, {R"({"limit":1})", 1},
      {R"({"limit":1001})", 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto out = call("list_recent_token_usage", c.args);
    ASSERT_TRUE(out.ok) << out.json_text;
    EXPECT_EQ(nlohmann::json::parse(out.json_text).size(), c.rows);
  }
  // A negative limit is refused while the arguments are decoded, and the error text is itself a
  // JSON string, hence the outer quotes.
  auto negative = call("list_recent_token_usage", R"({"limit":-1})");
  EXPECT_FALSE(negative.ok);
  EXPECT_EQ(negative.json_text,
            R"("invalid args `limit` for command `list_recent_token_usage`: invalid value: )"
            R"(integer `-1`, expected u32")");

  // The answer is the bare number of deleted rows, and clearing an empty log succeeds with 0.
  auto cleared = call("clear_token_usage_logs", "{}");
  EXPECT_EQ(cleared.json_text, "1100");
  EXPECT_EQ(call("clear_token_usage_logs", "{}").json_text, "0");
}

TEST_F(TokenUsage, CommandsDecodeTheirArgumentsAndAnswerTheStoresResults) {
  // The unknown key "extra" is ignored, and a null duration is accepted and comes back as null.
  auto recorded = call("record_token_usage", R"({"log":{"provider":"gemini","modelName":"m",
      "feature":"decompose","sourceImageId":"img","promptTokens":1,"completionTokens":2,
      "totalTokens":3,"durationMs":null,"extra":true}})");
  ASSERT_TRUE(recorded.ok) << recorded.json_text;
  auto log = nlohmann::json::parse(recorded.json_text);
  EXPECT_EQ(log["sourceImageId"], "img");
  EXPECT_EQ(log["durationMs"], nullptr);
  // Comparing the whole text means the id and creation time must also match what the record
  // command returned.
  EXPECT_EQ(call("get_latest_token_usage_for_image", R"({"sourceImageId":"img"})").json_text,
            recorded.json_text);
  // This image exists but has no records, so the answer is JSON null.
  EXPECT_EQ(call("get_latest_token_usage_for_image", R"({"sourceImageId":"img2"})").json_text,
            "null");
  // The only record has no duration, so the average is 0, written without a decimal part.
  EXPECT_EQ(call("get_token_usage_summary", R"({"providers":["gemini"],"model":"m"})").json_text,
            R"({"totalCalls":1,"totalPromptTokens":1,"totalCompletionTokens":2,"totalTokens":3,)"
            R"("avgDurationMs":0})");
  EXPECT_EQ(call("get_token_usage_feature_breakdown", R"({"providers":[]})").json_text, "[]");
  EXPECT_EQ(call("get_token_usage_by_model", R"({"feature":"decompose"})").json_text,
            R"([{"provider":"gemini","modelName":"m","totalCalls":1,"promptTokens":1,)"
            R"("completionTokens":2,"totalTokens":3}])");
  // The image and duration are left out as well, but the message names only the model name.
  auto missing = call("record_token_usage", R"({"log":{"provider":"gemini","feature":"x",
      "promptTokens":1,"completionTokens":2,"totalTokens":3}})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json_text,
            R"("invalid args `log` for command `record_token_usage`: missing field `modelName`")");
}

}  // namespace
}  // namespace qn

// The token usage commands on a log of 200k records spread over 120 days (5 providers, 12
// models, 3 features, 10k images), warm, each beside a plain scan of the whole table in the
// same run.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "bench_support.h"
#include "db/connection.h"
#include "repositories/token_usage_repository.h"

using namespace qn;
using namespace qn::bench;

namespace {

// The date modifier for `seconds` ago.
std::string ago(uint32_t seconds) {
  std::string modifier = std::to_string(seconds);
  modifier.insert(0, 1, '-');
  return modifier + " seconds";
}

}  // namespace

int main() {
  std::filesystem::path dir = temp_dir();
  auto pool = migrated_pool(dir);
  auto conn = take(pool.get(), "connection");

  const char* providers[] = {"gemini", "openai", "anthropic", "ollama", "custom"};
  const char* features[] = {"decompose", "deepen", "translate"};
  std::mt19937 rng(11);
  check(conn->exec("BEGIN"), "begin");
  auto image = take(conn->prepare("INSERT INTO source_images (id, image_local_path) VALUES "
                                  "(?1, 'images/x.png')"),
                    "prepare");
  for (int i = 0; i < 10'000; ++i) {
    check(image.bind(1, "img-" + std::to_string(i)), "bind");
    check(image.exec(), "image");
  }
  auto row = take(conn->prepare("INSERT INTO token_usage_logs (id, provider, model_name, "
                                "feature, source_image_id, prompt_tokens, completion_tokens, "
                                "total_tokens, duration_ms, created_at) VALUES (?1, ?2, ?3, ?4, "
                                "?5, ?6, ?7, ?8, ?9, datetime('now', ?10))"),
                  "prepare");
  for (int i = 0; i < 200'000; ++i) {
    const char* provider = providers[rng() % 5];
    const char* feature = features[rng() % 3];
    std::optional<std::string> img;
    if (feature != std::string("translate")) img = "img-" + std::to_string(rng() % 10'000);
    int64_t prompt = rng() % 5000, completion = rng() % 2000;
    std::optional<int64_t> duration;
    if (rng() % 10) duration = static_cast<int64_t>(rng() % 20'000);
    check(row.bind_all("log-" + std::to_string(i), std::string(provider),
                       std::string(provider) + "-model-" + std::to_string(rng() % 3 + 1),
                       std::string(feature), img, prompt, completion, prompt + completion, duration,
                       ago(rng() % (120 * 86'400))),
          "bind");
    check(row.exec(), "usage row");
  }
  check(conn->exec("COMMIT"), "commit");

  double scan = median_ms(5, [&] {
    check(conn->exec("SELECT COUNT(*), SUM(total_tokens) FROM token_usage_logs"), "scan");
  });
  std::printf("reference: one plain scan of the 200k records: %.1f ms; goal for each < 200 ms\n",
              scan);

  using Repo = TokenUsageRepository;
  std::string month_ago;
  {
    auto stmt = take(conn->prepare("SELECT datetime('now', '-30 days')"), "now");
    take(stmt.step(), "now");
    month_ago = take(stmt.row().text(0), "now");
  }
  TokenUsageFilter none;
  TokenUsageFilter month{.start_date = month_ago,
                         .feature = "decompose",
                         .providers = std::vector<std::string>{"gemini", "openai", "anthropic"}};
  TokenUsageFilter month_all_features = month;
  month_all_features.feature.reset();

  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"record_token_usage",
       [&] {
         take(Repo::insert(*conn, {"gemini", "m", "translate", {}, 1, 2, 3, 4}), "insert");
       }},
      {"summary, no filter", [&] { take(Repo::get_summary(*conn, none), "summary"); }},
      {"summary, 30 days + feature + 3 providers",
       [&] { take(Repo::get_summary(*conn, month), "summary"); }},
      {"recent 50, no filter", [&] { take(Repo::list_recent(*conn, none, 50), "recent"); }},
      {"recent 50, 30 days + feature + 3 providers",
       [&] { take(Repo::list_recent(*conn, month, 50), "recent"); }},
      {"recent 1001, no filter", [&] { take(Repo::list_recent(*conn, none, 1001), "recent"); }},
      {"latest for image", [&] { take(Repo::get_latest_for_image(*conn, "img-4321"), "latest"); }},
      {"feature breakdown, no filter",
       [&] { take(Repo::get_feature_breakdown(*conn, none), "features"); }},
      {"feature breakdown, 30 days + 3 providers",
       [&] { take(Repo::get_feature_breakdown(*conn, month_all_features), "features"); }},
      {"by model, no filter", [&] { take(Repo::get_by_model(*conn, none), "by model"); }},
      {"by model, 30 days + feature + 3 providers",
       [&] { take(Repo::get_by_model(*conn, month), "by model"); }},
  };
  for (const auto& c : cases) {
    double ms = median_ms(7, c.run);
    std::printf("%-44s %8.2f ms (%.2fx the plain scan)\n", c.name, ms, ms / scan);
  }
  // The grouping queries as plain GROUP BY statements, for comparison.
  double by_model_sql = median_ms(3, [&] {
    check(conn->exec("SELECT provider, model_name, COUNT(*), COALESCE(SUM(prompt_tokens), 0), "
                     "COALESCE(SUM(completion_tokens), 0), COALESCE(SUM(total_tokens), 0) FROM "
                     "token_usage_logs GROUP BY provider, model_name ORDER BY "
                     "COALESCE(SUM(total_tokens), 0) DESC"),
          "by model");
  });
  double features_sql = median_ms(3, [&] {
    check(conn->exec("SELECT feature, COUNT(*), COALESCE(SUM(total_tokens), 0) FROM "
                     "token_usage_logs GROUP BY feature ORDER BY feature"),
          "features");
  });
  std::printf("%-44s %8.2f ms\n%-44s %8.2f ms\n", "reference: GROUP BY by model, no filter",
              by_model_sql, "reference: GROUP BY by feature, no filter", features_sql);

  // Clearing, last since it empties the log; the reference is a plain DELETE on a copy.
  check(conn->exec("VACUUM INTO '" + (dir / "copy.db").string() + "'"), "copy");
  double plain_delete = 0;
  {
    auto copy = take(db::DbPool::create((dir / "copy.db").string()), "copy pool");
    auto c = take(copy.get(), "copy connection");
    auto t = Clock::now();
    check(c->exec("DELETE FROM token_usage_logs"), "plain delete");
    plain_delete = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  }
  auto t = Clock::now();
  uint64_t removed = take(Repo::delete_all(*conn), "clear");
  std::printf("%-44s %8.2f ms (%llu records; a plain DELETE %.2f ms)\n", "clear_token_usage_logs",
              std::chrono::duration<double, std::milli>(Clock::now() - t).count(),
              static_cast<unsigned long long>(removed), plain_delete);

  std::filesystem::remove_all(dir);
  return 0;
}

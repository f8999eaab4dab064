// The tag index's reads of the tag aggregates at library scale (10k images, 170k chunks, about
// 1.1M tag rows and 30k distinct tags; it takes no size argument): the catalogue, the
// co-occurring tags, the insights export and a persona's cloud as the store answers them, cold
// (the first read after a chunk write rebuilds the index) and warm, beside the plain statements
// that define them, measured in the same run on the same database. Every figure is taken only
// after the store's rows were found equal to the statements' rows.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "kit/library_generator.h"
#include "library/reference/tag_aggregate_statements.h"
#include "library/tag_index/reads.h"
#include "library/tag_index/tag_index.h"
#include "repositories/chunk_writes.h"
#include "repositories/prompt_chunk_repository.h"

using namespace qn;
using namespace qn::bench;
using Repo = PromptChunkRepository;
namespace statements = tag_aggregate_statements;

namespace {

const std::optional<std::string> ALL;
constexpr uint32_t PAIR_LIMIT = 20;

double ms(Clock::time_point since) { return secs(since) * 1000; }

// Median of `rounds` timed calls.
double warm_ms(int rounds, const std::function<void()>& call) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    auto t = Clock::now();
    call();
    times.push_back(ms(t));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <typename T>
void expect_same(const Result<std::vector<T>>& fast, const Result<std::vector<T>>& plain,
                 const char* what) {
  check(fast, what);
  check(plain, what);
  if (!(*fast == *plain)) {
    std::fprintf(stderr, "%s: the store's rows differ from the statements' rows\n", what);
    std::exit(1);
  }
}

// Retires the cached index as a chunk write would.
void forget(const db::Connection& conn) { chunk_writes::note_chunk_write(conn); }

}  // namespace

int main() {
  // The index follows the chunk writes, as it does while the app's state lives.
  tag_index::FollowingChunkWrites following;
  auto dir = temp_dir();
  auto pool = db::DbPool::create((dir / "quillnook.db").string());
  check(pool, "pool");
  auto conn_r = pool->get();
  check(conn_r, "connection");
  const db::Connection& c = **conn_r;
  check(db::run_migrations(c), "migrate");
  auto t0 = Clock::now();
  auto lib = generate_chunk_library(c);
  check(lib, "generate");
  std::printf("library: %u images, %u chunks, %u tag rows, %u distinct tags (%.1f s)\n",
              lib->images, lib->chunks, lib->tag_rows, lib->distinct_tags, secs(t0));

  const std::string top_tag = lib->tags_by_rank[0];
  const std::string mid_tag = lib->tags_by_rank[500];
  const std::optional<std::string> persona = lib->persona_ids.front();

  // The statements as the reference, once each (they take seconds).
  auto t = Clock::now();
  auto plain_catalog = statements::tag_catalog(c, ALL);
  double ref_catalog = ms(t);
  t = Clock::now();
  auto plain_pairs = statements::cooccurring_tags(c, top_tag, ALL, PAIR_LIMIT);
  double ref_pairs = ms(t);
  t = Clock::now();
  auto plain_mid_pairs = statements::cooccurring_tags(c, mid_tag, ALL, PAIR_LIMIT);
  double ref_mid_pairs = ms(t);
  t = Clock::now();
  auto plain_export = statements::tag_insights_export(c, ALL);
  double ref_export = ms(t);

  // The store: the first read builds the index; later reads use it.
  forget(c);
  t = Clock::now();
  // The handle goes at once: a thread holding one cannot rebuild the shared index, so every
  // later read would build one of its own.
  check(tag_index::live_tags(c), "index");
  double build = ms(t);
  forget(c);
  t = Clock::now();
  auto fast_catalog = tag_index::get_tag_catalog(c, ALL);
  double cold_catalog = ms(t);
  expect_same(fast_catalog, plain_catalog, "catalogue");
  auto fast_pairs = tag_index::get_cooccurring_tags(c, top_tag, ALL, PAIR_LIMIT);
  expect_same(fast_pairs, plain_pairs, "co-occurring tags of the top tag");
  expect_same(tag_index::get_cooccurring_tags(c, mid_tag, ALL, PAIR_LIMIT), plain_mid_pairs,
              "co-occurring tags of a middle tag");
  auto fast_export = tag_index::get_tag_insights_export(c, ALL);
  expect_same(fast_export, plain_export, "export");
  forget(c);
  t = Clock::now();
  check(tag_index::get_tag_insights_export(c, ALL), "export");
  double cold_export = ms(t);

  const int rounds = 15;
  double warm_catalog =
      warm_ms(rounds, [&] { check(tag_index::get_tag_catalog(c, ALL), "catalogue"); });
  double warm_persona_catalog =
      warm_ms(rounds, [&] { check(tag_index::get_tag_catalog(c, persona), "catalogue"); });
  double warm_pairs = warm_ms(rounds, [&] {
    check(tag_index::get_cooccurring_tags(c, top_tag, ALL, PAIR_LIMIT), "pairs");
  });
  double warm_mid_pairs = warm_ms(rounds, [&] {
    check(tag_index::get_cooccurring_tags(c, mid_tag, ALL, PAIR_LIMIT), "pairs");
  });
  double warm_persona_pairs = warm_ms(rounds, [&] {
    check(tag_index::get_cooccurring_tags(c, top_tag, persona, PAIR_LIMIT), "pairs");
  });
  double warm_export =
      warm_ms(rounds, [&] { check(tag_index::get_tag_insights_export(c, ALL), "export"); });
  double warm_persona_export =
      warm_ms(rounds, [&] { check(tag_index::get_tag_insights_export(c, persona), "export"); });

  // A persona's cloud: the page's own count over the persona's chunk list as the reference.
  const std::string& largest = *persona;
  t = Clock::now();
  check(Repo::list_by_persona(c, largest), "chunk list");
  double ref_persona_list = ms(t);
  t = Clock::now();
  auto plain_cloud = statements::persona_tag_frequencies(c, largest);
  double ref_persona_cloud = ms(t);
  expect_same(tag_index::get_persona_tag_frequencies(c, largest), plain_cloud, "persona cloud");
  forget(c);
  t = Clock::now();
  check(tag_index::get_persona_tag_frequencies(c, largest), "persona cloud");
  double cold_persona_cloud = ms(t);
  double warm_persona_cloud = warm_ms(
      rounds, [&] { check(tag_index::get_persona_tag_frequencies(c, largest), "persona cloud"); });

  std::printf("rows equal to the statements' rows: catalogue %zu, pairs %zu + %zu, export %zu\n",
              fast_catalog->size(), fast_pairs->size(), plain_mid_pairs->size(),
              fast_export->size());
  std::printf("index build after a chunk write: %.0f ms\n", build);
  std::printf(
      "get_tag_catalog (all): warm %.1f ms, cold %.0f ms (goal < 1 s warm; statements %.0f ms)\n",
      warm_catalog, cold_catalog, ref_catalog);
  std::printf("get_tag_catalog (largest persona): warm %.1f ms\n", warm_persona_catalog);
  std::printf(
      "get_cooccurring_tags (most frequent tag, limit %u): warm %.1f ms (goal < 100 ms; statements "
      "%.0f ms)\n",
      PAIR_LIMIT, warm_pairs, ref_pairs);
  std::printf("get_cooccurring_tags (tag of rank 500): warm %.2f ms (statements %.0f ms)\n",
              warm_mid_pairs, ref_mid_pairs);
  std::printf("get_cooccurring_tags (most frequent tag, largest persona): warm %.1f ms\n",
              warm_persona_pairs);
  std::printf(
      "get_tag_insights_export (all): warm %.0f ms, cold %.0f ms (goal < 3 s warm; statements %.0f "
      "ms)\n",
      warm_export, cold_export, ref_export);
  std::printf("get_tag_insights_export (largest persona): warm %.0f ms\n", warm_persona_export);
  std::printf(
      "get_persona_tag_frequencies (largest persona, %zu tags): warm %.1f ms, cold %.0f ms (goal "
      "< 100 ms warm; the chunk list counted as the page counts it %.0f ms, of which reading the "
      "list %.0f ms)\n",
      plain_cloud->size(), warm_persona_cloud, cold_persona_cloud, ref_persona_cloud,
      ref_persona_list);
  std::filesystem::remove_all(dir);
  return 0;
}

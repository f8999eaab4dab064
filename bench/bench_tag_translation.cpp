// The translation store on a library of 10k images, 170k chunks and about 1.1M tag rows
// (about 29k distinct tags): the status page (count and page), the backlog and a lookup of
// 30k keys, warm. The status page and the backlog are printed beside the plain grouping
// queries they must equal, run on the same database in the same run.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "../tests/support/tag_library.h"
#include "db/connection.h"
#include "repositories/live_tags.h"
#include "repositories/tag_translation_repository.h"
#include "support.h"

using namespace qn;
using namespace qn::bench;
using Clock = std::chrono::steady_clock;

namespace {

void report(const char* what, double figure, double goal, double reference,
            const char* reference_name) {
  std::printf("%-44s %9.1f ms (goal < %.0f ms; %s %9.1f ms, %.1fx faster)\n", what, figure, goal,
              reference_name, reference, reference / figure);
}

}  // namespace

int main() {
  std::filesystem::path dir = temp_dir();
  auto pool = migrated_pool(dir);
  auto conn = take(pool.get(), "connection");

  auto t = Clock::now();
  check(test::fill_tag_library(*conn, {10'000, 17, 7, 30'000, 7}), "generate");
  std::printf(
      "generated %lld chunks, %lld tag rows, %lld distinct tags, %lld translations in "
      "%.1f s\n",
      static_cast<long long>(take(conn->query_i64("SELECT COUNT(*) FROM prompt_chunks"), "count")),
      static_cast<long long>(take(conn->query_i64("SELECT COUNT(*) FROM chunk_tags"), "count")),
      static_cast<long long>(
          take(conn->query_i64("SELECT COUNT(DISTINCT tag_key) FROM chunk_tags"), "count")),
      static_cast<long long>(
          take(conn->query_i64("SELECT COUNT(*) FROM tag_translations"), "count")),
      std::chrono::duration<double>(Clock::now() - t).count());

  const std::vector<std::string> batch = {"tag 1", "tag 2", "tag 4", "tag 5", "tag 6"};
  using Repo = TagTranslationRepository;

  double status =
      median_ms(5, [&] { take(Repo::list_status(*conn, "ko", "", batch, 0, 50), "status"); });
  double status_ref = median_ms(
      1, [&] { take(test::reference_status(*conn, "ko", "", batch, 0, 50), "reference status"); });
  report("status page (count + page of 50)", status, 100, status_ref, "plain queries");

  double search = median_ms(
      5, [&] { take(Repo::list_status(*conn, "ko", "tag 12", batch, 0, 50), "status search"); });
  double search_ref = median_ms(1, [&] {
    take(test::reference_status(*conn, "ko", "tag 12", batch, 0, 50), "reference search");
  });
  report("status page with a search", search, 100, search_ref, "plain queries");

  double backlog = median_ms(
      5, [&] { take(Repo::get_untranslated_backlog(*conn, "ko", batch, 50), "backlog"); });
  double backlog_ref = median_ms(
      1, [&] { take(test::reference_backlog(*conn, "ko", batch, 50), "reference backlog"); });
  report("backlog (total + 50 keys)", backlog, 100, backlog_ref, "plain queries");

  // What remains when a per-tag cache, current until the next chunk write, supplies the
  // grouping of the tag rows.
  double grouping = median_ms(5, [&] { take(list_live_tags(*conn), "live tags"); });
  auto live = take(list_live_tags(*conn), "live tags");
  double status_cached =
      median_ms(9, [&] { take(Repo::list_status(*conn, live, "ko", "", batch, 0, 50), "status"); });
  double backlog_cached = median_ms(
      9, [&] { take(Repo::get_untranslated_backlog(*conn, live, "ko", batch, 50), "backlog"); });
  std::printf("%-44s %9.1f ms\n", "grouping the tag rows (list_live_tags)", grouping);
  report("status page, grouping given", status_cached, 100, status_ref, "plain queries");
  report("backlog, grouping given", backlog_cached, 100, backlog_ref, "plain queries");

  std::vector<std::string> keys;
  for (int i = 0; i < 30'000; ++i) keys.push_back(test::library_tag_key(i));
  size_t found = 0;
  double cached =
      median_ms(5, [&] { found = take(Repo::get_cached(*conn, keys, "ko"), "cached").size(); });
  double scan = median_ms(5, [&] {
    check(conn->exec("SELECT tag_en, translated_text FROM tag_translations"), "scan");
  });
  std::printf("%-44s %9.1f ms (goal < 100 ms; %zu rows; reading the whole table %9.1f ms)\n",
              "get_cached of 30k keys", cached, found, scan);

  std::filesystem::remove_all(dir);
  return 0;
}

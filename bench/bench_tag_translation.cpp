// The translation store on the shared generated library (10k images, 170k chunks, about 1.05M
// tag rows and 30k distinct tags) with translations of about 60% of the vocabulary into "ko":
// the status page (count and page), the backlog and a lookup of 30k keys. The status page and
// the backlog are timed cold (the first read after a chunk write rebuilds the tag-aggregate
// index) and warm, beside the plain statements that define them, measured in the same run on
// the same database; every figure is taken only after the store's answer was found equal to
// the statements' answer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "bench_support.h"
#include "kit/library_generator.h"
#include "library/reference/tag_translation_statements.h"
#include "library/tag_index/reads.h"
#include "library/tag_index/tag_index.h"
#include "repositories/chunk_writes.h"
#include "repositories/tag_translation_repository.h"

using namespace qn;
using namespace qn::bench;
using Repo = TagTranslationRepository;
namespace statements = tag_translation_statements;

namespace {

template <typename T>
void expect_same(const Result<T>& fast, const Result<T>& plain, const char* what) {
  check(fast, what);
  check(plain, what);
  if (!(*fast == *plain)) {
    std::fprintf(stderr, "%s: the store's answer differs from the statements' answer\n", what);
    std::exit(1);
  }
}

// Median time of `runs` calls, each the first after a chunk write.
double cold_ms(int runs, const db::Connection& conn, const std::function<void()>& call) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    chunk_writes::note_chunk_write(conn);
    auto t = Clock::now();
    call();
    ms.push_back(secs(t) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void report(const char* what, double warm, double cold, double reference) {
  std::printf(
      "%-36s warm %6.1f ms, cold %6.0f ms (goal < 100 ms warm; statements %7.0f ms, "
      "%.0fx warm)\n",
      what, warm, cold, reference, reference / warm);
}

}  // namespace

int main() {
  // The program's own allocator settings: the figures are the window's. With glibc's defaults a
  // 30k-key lookup's large blocks go back to the system after each call and are faulted in again.
  configure_process_allocator();
  // The index follows the chunk writes, as it does while the app's state lives.
  tag_index::FollowingChunkWrites following;
  std::filesystem::path dir = temp_dir();
  auto pool = migrated_pool(dir);
  auto conn = take(pool.get(), "connection");
  const db::Connection& c = *conn;

  auto t = Clock::now();
  auto lib = take(generate_chunk_library(c), "generate");
  uint32_t translations = take(generate_tag_translations(c, lib), "translations");
  std::printf(
      "library: %u images, %u chunks, %u tag rows, %u distinct tags, %u translations "
      "(%.1f s)\n",
      lib.images, lib.chunks, lib.tag_rows, lib.distinct_tags, translations, secs(t));

  // The batch being translated, and the next page's search.
  const std::vector<std::string> batch(lib.tags_by_rank.begin(), lib.tags_by_rank.begin() + 5);
  const std::string search = "kalo";
  struct Call {
    const char* what;
    std::function<Result<TagTranslationStatusPage>()> store, plain;
  };
  const Call status_calls[] = {
      {"status page (count + page of 50)",
       [&] { return tag_index::list_translation_status(c, "ko", "", batch, 0, 50); },
       [&] { return statements::status_page(c, "ko", "", batch, 0, 50); }},
      {"status page with a search",
       [&] { return tag_index::list_translation_status(c, "ko", search, batch, 0, 50); },
       [&] { return statements::status_page(c, "ko", search, batch, 0, 50); }},
      {"status page at offset 20,000",
       [&] { return tag_index::list_translation_status(c, "ko", "", batch, 20'000, 50); },
       [&] { return statements::status_page(c, "ko", "", batch, 20'000, 50); }},
  };
  for (const auto& call : status_calls) {
    t = Clock::now();
    auto plain = call.plain();
    double reference = secs(t) * 1000;
    expect_same(call.store(), plain, call.what);
    double cold = cold_ms(3, c, [&] { check(call.store(), call.what); });
    double warm = median_ms(15, [&] { check(call.store(), call.what); });
    report(call.what, warm, cold, reference);
  }

  t = Clock::now();
  auto plain_backlog = statements::untranslated_backlog(c, "ko", batch, 50);
  double backlog_ref = secs(t) * 1000;
  expect_same(tag_index::get_untranslated_backlog(c, "ko", batch, 50), plain_backlog, "backlog");
  auto backlog = [&] { check(tag_index::get_untranslated_backlog(c, "ko", batch, 50), "backlog"); };
  report("backlog (total + 50 keys)", median_ms(15, backlog), cold_ms(3, c, backlog), backlog_ref);

  std::vector<std::string> keys(lib.tags_by_rank.begin(), lib.tags_by_rank.begin() + 30'000);
  size_t found = 0;
  double cached =
      median_ms(5, [&] { found = take(Repo::get_cached(c, keys, "ko"), "cached").size(); });
  double scan = median_ms(
      5, [&] { check(c.exec("SELECT tag_en, translated_text FROM tag_translations"), "scan"); });
  std::printf("%-36s %6.1f ms (goal < 100 ms; %zu rows; reading the whole table %.1f ms)\n",
              "get_cached of 30k keys", cached, found, scan);

  std::filesystem::remove_all(dir);
  return 0;
}

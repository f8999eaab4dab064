// Vault search pages on generated libraries of 10k and 100k images, for every kind of filter.
// Each case is timed on its first page and on a page from the middle (after a cursor halfway
// down the library); the reference is the search's single-statement form (count, page and tags with
// the full filter each) measured in the same run on the same connection, and every page is checked
// to be identical to the reference's. The whole set is timed in several rounds ($QN_BENCH_RUNS,
// default 3); each round's p95 over its pages stands beside the p95 of the reference's
// statements over the same pages, and the rounds' median, range and load are printed last.
//
//   bench_vault_search            10k images, then 100k
//   bench_vault_search 10000 30000      these sizes only
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "db/connection.h"
#include "kit/library_generator.h"
#include "library/reference/vault_search_statements.h"
#include "library/tag_index/tag_index.h"
#include "library/vault_search/vault_search.h"
#include "library/vault_search/vault_view.h"
#include "repositories/source_image_repository.h"

using namespace qn;
using Clock = std::chrono::steady_clock;

namespace {

using Search =
    std::function<Result<VaultSearchPage>(const db::Connection&, const VaultSearchInput&)>;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

template <typename T>
T must(Result<T> r, const char* what) {
  if (!r.ok()) fail(std::string(what) + ": " + r.error().text());
  return std::move(r).value();
}

// Median wall time of `runs` calls, in milliseconds.
double time_ms(const Search& search, const db::Connection& conn, const VaultSearchInput& in,
               int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto page = search(conn, in);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    if (!page.ok()) fail("search failed: " + page.error().text());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Case {
  std::string name;
  VaultSearchInput input;
};

VaultSearchInput all_vault() {
  VaultSearchInput in;
  in.match_mode = "AND";
  in.limit = 24;
  return in;
}

std::vector<Case> cases(const bench::GeneratedLibrary& lib) {
  const auto& t = lib.tags_by_rank;
  const std::string& persona = lib.persona_ids.front();
  std::vector<Case> out;
  auto add = [&](std::string name, std::function<void(VaultSearchInput&)> set) {
    VaultSearchInput in = all_vault();
    set(in);
    out.push_back({std::move(name), std::move(in)});
  };
  add("all vault, no filter", [](auto&) {});
  add("inbox", [](auto& in) { in.unmapped_only = true; });
  add("largest persona", [&](auto& in) { in.persona_id = persona; });
  add("tag: most common", [&](auto& in) { in.tags = {t[0]}; });
  add("tag: rank 100", [&](auto& in) { in.tags = {t[100]}; });
  add("tag: rarest", [&](auto& in) { in.tags = {t.back()}; });
  add("tags AND: two most common", [&](auto& in) { in.tags = {t[0], t[1]}; });
  add("tags OR: three most common", [&](auto& in) {
    in.tags = {t[0], t[1], t[2]};
    in.match_mode = "OR";
  });
  add("tags AND: three of rank 40-42", [&](auto& in) { in.tags = {t[40], t[41], t[42]}; });
  add("text: common word \"light\"", [](auto& in) { in.query = "light"; });
  add("text: common phrase \"high quality\"", [](auto& in) { in.query = "high quality"; });
  add("text: rare phrase", [&](auto& in) { in.query = t.back(); });
  add("text: no match", [](auto& in) { in.query = "zebra crossing"; });
  add("text: file names \"IMG_1\"", [](auto& in) { in.query = "IMG_1"; });
  add("subject types: photo person or unclassified", [](auto& in) {
    in.subject_types = {"PHOTO_PERSON", "UNCLASSIFIED"};
  });
  add("inbox + most common tag + \"soft\" + two subject types", [&](auto& in) {
    in.unmapped_only = true;
    in.tags = {t[0]};
    in.query = "soft";
    in.subject_types = {"PHOTO_PERSON", "ANIME_PERSON"};
  });
  add("persona + tags OR + \"high\"", [&](auto& in) {
    in.persona_id = persona;
    in.tags = {t[0], t[3], t[7]};
    in.match_mode = "OR";
    in.query = "high";
  });
  add("limit 200, no filter", [](auto& in) { in.limit = 200; });
  return out;
}

// A cursor halfway down the library's newest-first order, whatever the filter: the page
// after it is a page from the middle.
std::string middle_cursor(const db::Connection& conn) {
  auto stmt = must(conn.prepare("SELECT created_at || '|' || id FROM source_images WHERE "
                                "is_deleted = 0 ORDER BY created_at DESC, id DESC LIMIT 1 OFFSET "
                                "(SELECT count(*) / 2 FROM source_images WHERE is_deleted = 0)"),
                   "middle");
  if (!must(stmt.step(), "middle")) fail("empty library");
  return must(stmt.row().text(0), "middle");
}

void run(uint32_t images, int runs, int reference_runs, bench::Figures& figures) {
  bench::LibraryOptions opts;
  opts.images = images;
  auto lib = must(bench::cached_library(opts), "library");
  std::printf("\nlibrary: %u images (%u live, %u in the Inbox), %u chunks, %u tag rows\n",
              lib.images, lib.live_images, lib.inbox_images, lib.chunks, lib.tag_rows);
  auto pool = must(db::DbPool::create(lib.db_path), "pool");
  auto conn = must(pool.get(), "connection");
  const Search ours = vault_search::search_paginated;
  const Search reference = vault_search_statements::search_paginated;

  std::printf("%-56s %9s %9s | %9s %9s | %7s\n", "case", "page 1", "middle", "ref p1", "ref mid",
              "total");
  const std::string halfway = middle_cursor(*conn);
  {
    // As at start-up: the view of the live images is built on a thread of its own, and the
    // first searches beside the build answer from their statements.
    const uint64_t builds = vault_view::builds();
    auto t = Clock::now();
    vault_view::start_build(pool);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    VaultSearchInput inbox = all_vault();
    inbox.unmapped_only = true;
    std::vector<double> beside;
    for (const auto& in : {all_vault(), inbox}) {
      auto s = Clock::now();
      must(ours(*conn, in), "search");
      beside.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    }
    const bool during = vault_view::builds() == builds;
    while (vault_view::builds() == builds)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf(
        "first searches %s the view's build: all vault %.1f ms, inbox %.1f ms; the build "
        "on its own thread %.1f ms\n",
        during ? "beside" : "after", beside[0], beside[1],
        std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  const std::vector<Case> all_cases = cases(lib);
  for (const auto& c : all_cases) {
    VaultSearchInput middle = c.input;
    middle.cursor = halfway;
    const bool same =
        must(ours(*conn, c.input), "search") == must(reference(*conn, c.input), "reference") &&
        must(ours(*conn, middle), "search") == must(reference(*conn, middle), "reference");
    if (!same) fail("pages differ from the reference for: " + c.name);
  }
  std::printf("every page identical to the reference's\n");
  const std::string at = " at " + std::to_string(images / 1000) + "k";
  auto p95 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() * 95 + 99) / 100 - 1];
  };
  const int rounds = bench::bench_runs();
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d of %d (load %.1f)\n", round, rounds, bench::load_1min());
    double worst = 0, worst_reference = 0;
    std::string worst_case;
    std::vector<double> pages, reference_pages;
    for (const auto& c : all_cases) {
      VaultSearchInput middle = c.input;
      middle.cursor = halfway;
      const uint32_t total = must(ours(*conn, c.input), "search").total_count;
      const double a = time_ms(ours, *conn, c.input, runs);
      const double b = time_ms(ours, *conn, middle, runs);
      const double ra = time_ms(reference, *conn, c.input, reference_runs);
      const double rb = time_ms(reference, *conn, middle, reference_runs);
      std::printf("%-56s %7.1fms %7.1fms | %7.1fms %7.1fms | %7u\n", c.name.c_str(), a, b, ra, rb,
                  total);
      figures.note(c.name + at + ", first page", a, "ms");
      figures.note(c.name + at + ", first page, reference", ra, "ms");
      pages.insert(pages.end(), {a, b});
      reference_pages.insert(reference_pages.end(), {ra, rb});
      if (std::max(a, b) > worst) {
        worst = std::max(a, b);
        worst_reference = a >= b ? ra : rb;
        worst_case = c.name;
      }
    }
    std::printf(
        "p95 over the %zu pages (first and middle of every case) at %u images: %.1f ms; the "
        "reference's statements over the same pages: p95 %.1f ms; slowest page %.1f ms (%s; its "
        "statement %.1f ms); goal < 100 ms at 10k\n",
        pages.size(), images, p95(pages), p95(reference_pages), worst, worst_case.c_str(),
        worst_reference);
    figures.note("p95 over the pages" + at, p95(pages), "ms");
    figures.note("p95 over the pages" + at + ", reference statements", p95(reference_pages), "ms");
    figures.note("slowest page" + at, worst, "ms");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The index follows the chunk writes, as it does while the app's state lives.
  tag_index::FollowingChunkWrites following;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each case as soon as it is measured
  bench::Figures figures;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i)
      run(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)), 9, 1, figures);
  } else {
    run(10'000, 9, 3, figures);
    run(100'000, 5, 1, figures);
  }
  figures.print(bench::bench_runs());
  return 0;
}

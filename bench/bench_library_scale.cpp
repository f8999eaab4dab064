// The tag aggregates, the translation status list and backlog, and the save of an analysis
// result at growing library sizes, on a generated library (made once and kept between runs,
// then copied, since this benchmark writes): the index's build and its memory, warm reads, the
// 17-chunk save, and a write-while-reading series in which a save lands every 200 ms while the
// catalogue, the co-occurring tags, the status list, the backlog and the vault search are read.
// Every read is checked identical to the plain statements before it is timed and again after
// the series; the statements, run in the same process on the same database, are the reference.
//
//   bench_library_scale 10000 30000 100000    each size in turn, in each of $QN_BENCH_RUNS runs
//       (default 3), with every figure's median, range and load printed at the end
//   bench_library_scale --catalogue-only 300000    index, memory and catalogue only
//   bench_library_scale --saves-only=100 100000   the save alone: 3 rounds of 100 saves with
//       the index following and 100 without an index to follow, with where the time goes; the
//       database file is read through first, so that the saves meet it in the page cache
//       (warm). With --cold its pages are dropped from the page cache before each series
//       instead. Either way each series prints the share of the file in the page cache and
//       the blocks each save read from the disk, so a cold run is not taken for a slow save.
//       The index build meets the file the same way (warm, or dropped with --cold) at every
//       size, and prints the same two figures.
//   bench_library_scale --check-by-rebuild 100000  the statements take minutes per read at
//       this size: the answers are checked against the index built afresh from the database
//       (which the tests and the smaller sizes hold against the statements) instead
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "base/test_hooks.h"
#include "bench_support.h"
#include "db/connection.h"
#include "db/transaction.h"
#include "kit/library_generator.h"
#include "library/reference/tag_aggregate_statements.h"
#include "library/reference/tag_translation_statements.h"
#include "library/reference/vault_search_statements.h"
#include "library/tag_index/reads.h"
#include "library/tag_index/tag_index.h"
#include "library/vault_search/vault_search.h"
#include "library/vault_search/vault_view.h"
#include "repositories/chunk_writes.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/source_image_repository.h"
#include "repositories/tag_translation_repository.h"

using namespace qn;
using namespace qn::bench;
using Repo = PromptChunkRepository;
using Translations = TagTranslationRepository;

namespace {

const std::optional<std::string> ALL;
// Every run's figures, printed with their medians, ranges and loads once all runs are done.
Figures g_figures;
// Each size of each run is a process of its own, as the program is: a run after another in one
// process meets the heap the earlier index left behind, and its memory figure nets out against
// the index it replaces. A run's figures reach the parent through this pipe.
int g_figure_pipe = -1;

void note_figure(const std::string& name, double value, const char* unit) {
  if (g_figure_pipe >= 0) {
    dprintf(g_figure_pipe, "%s\t%.17g\t%s\n", name.c_str(), value, unit);
  } else {
    g_figures.note(name, value, unit);
  }
}

// Reads timed per figure: a p95 of 15 is its slowest but one; over 150 it stands.
constexpr int READS = 150;

double resident_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Heap in use: what the index allocates is all here and all touched, so resident. The
// process's resident set also counts the database pages SQLite maps into memory.
double heap_mb() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
}

double ms_since(Clock::time_point t) { return secs(t) * 1000; }

// The share of a file's pages in the page cache, 0 to 1 (mincore over a mapping of it).
double cached_share(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  double share = -1;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
      std::vector<unsigned char> in((size + page - 1) / page);
      if (::mincore(map, size, in.data()) == 0) {
        size_t resident = 0;
        for (unsigned char b : in) resident += b & 1;
        share = static_cast<double>(resident) / static_cast<double>(in.size());
      }
      ::munmap(map, size);
    }
  }
  ::close(fd);
  return share;
}

// The page-cache state a row names: warm when (nearly) the whole file is there.
const char* cache_state(double share) { return share >= 0.9 ? "warm" : "cold"; }

// Brings the whole file into the page cache (read through once), or drops its pages from it
// (written back first: dirty pages cannot be dropped).
void warm_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf(8 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}
void drop_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

int64_t blocks_read() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_inblock;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * v.size())) - 1)];
}

[[noreturn]] void differ(const std::string& what) {
  std::fprintf(stderr, "%s: the index's answer differs from the statements'\n", what.c_str());
  std::exit(1);
}

// One read the index serves, with the statements that define it; both answers as one
// comparable value.
struct Read {
  std::string name;
  std::function<Result<std::string>(const db::Connection&)> fast, plain;
};

// Appends each piece in turn: no temporary strings, so the timed reads do not carry a
// serialisation heavier than the read itself.
template <typename... Pieces>
void add(std::string& out, const Pieces&... pieces) {
  (out.append(pieces), ...);
}

template <typename T>
Result<std::string> text_of(Result<T> r) {
  if (!r.ok()) return std::move(r).error();
  std::string out;
  if constexpr (std::is_same_v<T, VaultSearchPage>) {
    add(out, std::to_string(r->total_count), "|", r->next_cursor.value_or(""), "|");
    for (const auto& i : r->items) add(out, i.id, ",");
    for (const auto& [k, v] : r->tags_by_image_id) {
      add(out, k, ":");
      for (const auto& t : v) add(out, t, ",");
    }
  } else if constexpr (std::is_same_v<T, TagTranslationStatusPage>) {
    add(out, std::to_string(r->total), "|");
    for (const auto& row : r->rows) {
      add(out, row.tag_key, "|", row.tag_en, "|", row.translated_text.value_or("-"), "|",
          row.source.value_or("-"), "|", row.status, "|", row.previous_text.value_or("-"), ";");
    }
  } else if constexpr (std::is_same_v<T, UntranslatedTagBacklog>) {
    add(out, std::to_string(r->total), "|");
    for (const auto& k : r->tag_keys) add(out, k, ",");
  } else if constexpr (std::is_same_v<T, std::vector<TagCatalogEntry>>) {
    out.reserve(r->size() * 48);
    for (const auto& e : *r)
      add(out, e.tag_key, "|", e.tag_en, "|", e.category, "|", std::to_string(e.count), ";");
  } else {
    for (const auto& e : *r) {
      add(out, e.tag_key, "|", e.tag_en, "|", e.category, "|", std::to_string(e.count), "|",
          std::to_string(e.percentage), ";");
    }
  }
  return out;
}

std::vector<Read> reads(const GeneratedLibrary& lib, bool catalogue_only) {
  const std::string top = lib.tags_by_rank.front();
  std::vector<Read> out = {
      {"catalogue", [](auto& c) { return text_of(tag_index::get_tag_catalog(c, ALL)); },
       [](auto& c) { return text_of(tag_aggregate_statements::tag_catalog(c, ALL)); }},
  };
  if (catalogue_only) return out;
  out.push_back(
      {"co-occurring (top tag)",
       [top](auto& c) { return text_of(tag_index::get_cooccurring_tags(c, top, ALL, 20)); },
       [top](auto& c) {
         return text_of(tag_aggregate_statements::cooccurring_tags(c, top, ALL, 20));
       }});
  out.push_back(
      {"status list (ko, page 1)",
       [](auto& c) { return text_of(tag_index::list_translation_status(c, "ko", "", {}, 0, 50)); },
       [](auto& c) {
         return text_of(tag_translation_statements::status_page(c, "ko", "", {}, 0, 50));
       }});
  out.push_back(
      {"backlog (ko, 50)",
       [](auto& c) { return text_of(tag_index::get_untranslated_backlog(c, "ko", {}, 50)); },
       [](auto& c) {
         return text_of(tag_translation_statements::untranslated_backlog(c, "ko", {}, 50));
       }});
  VaultSearchInput search;
  search.match_mode = "OR";
  search.limit = 24;
  search.persona_id = lib.persona_ids.front();
  search.tags = {lib.tags_by_rank[0], lib.tags_by_rank[3], lib.tags_by_rank[7]};
  search.query = "high";
  out.push_back({"vault search (persona + tags OR + \"high\")",
                 [search](auto& c) { return text_of(vault_search::search_paginated(c, search)); },
                 [search](auto& c) {
                   return text_of(vault_search_statements::search_paginated(c, search));
                 }});
  return out;
}

// Where a save's time went, summed over the saves that were given one.
struct SaveSteps {
  int saves = 0;
  double begin_ms = 0, statements_ms = 0, commit_ms = 0;
  void print(const char* what, const tag_index::ApplyTimes& followed) const {
    if (saves == 0) return;
    const double n = saves;
    std::printf(
        "  %s, mean of %d: begin %.2f ms, statements %.2f ms, commit %.2f ms (of which "
        "following %.2f ms: reads %.2f ms, index lock %.2f ms)\n",
        what, saves, begin_ms / n, statements_ms / n, commit_ms / n, followed.mean_ms(),
        followed.mean_read_ms(), followed.mean_held_ms());
  }
};

// What a series of saves cost beyond its wall time, counted so that load does not move it: the
// connection's page cache (hits, misses: pages read from the file or the log), the process's
// page faults and context switches, the log's size and the pool's checkpoints.
struct SaveCounters {
  int64_t hits = 0, misses = 0, writes = 0, spills = 0;
  int64_t minor_faults = 0, major_faults = 0, voluntary = 0, involuntary = 0, blocks_in = 0;
  int64_t wal_bytes = 0;
  int checkpoints = 0, checkpoints_short = 0;  // runs, and runs that left frames behind
  int64_t frames_logged = 0, frames_copied = 0;
};

struct CheckpointTally {
  std::mutex mu;
  int runs = 0, short_runs = 0;
  int64_t logged = 0, copied = 0;
};
CheckpointTally g_checkpoints;

SaveCounters save_counters(const db::Connection& c, const std::string& db_path) {
  SaveCounters k;
  auto status = [&](int op) {
    int cur = 0, hi = 0;
    sqlite3_db_status(c.raw(), op, &cur, &hi, 0);
    return static_cast<int64_t>(cur);
  };
  k.hits = status(SQLITE_DBSTATUS_CACHE_HIT);
  k.misses = status(SQLITE_DBSTATUS_CACHE_MISS);
  k.writes = status(SQLITE_DBSTATUS_CACHE_WRITE);
  k.spills = status(SQLITE_DBSTATUS_CACHE_SPILL);
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  k.minor_faults = ru.ru_minflt;
  k.major_faults = ru.ru_majflt;
  k.voluntary = ru.ru_nvcsw;
  k.involuntary = ru.ru_nivcsw;
  k.blocks_in = ru.ru_inblock;
  struct stat st {};
  k.wal_bytes = ::stat((db_path + "-wal").c_str(), &st) == 0 ? st.st_size : -1;
  std::lock_guard lk(g_checkpoints.mu);
  k.checkpoints = g_checkpoints.runs;
  k.checkpoints_short = g_checkpoints.short_runs;
  k.frames_logged = g_checkpoints.logged;
  k.frames_copied = g_checkpoints.copied;
  return k;
}

// The locks this process holds on the log's index (the -shm file), as /proc/locks lists them:
// a read transaction open on any connection holds one of the read slots (bytes 123-127) and
// keeps the log from starting over.
std::string shm_locks(const std::string& db_path) {
  struct stat st {};
  if (::stat((db_path + "-shm").c_str(), &st) != 0) return "no -shm";
  std::ifstream in("/proc/locks");
  std::string line, out;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  const std::string pid = " " + std::to_string(getpid()) + " ";
  while (std::getline(in, line)) {
    if (line.find(inode) == std::string::npos || line.find(pid) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string n, kind, how, mode, owner, file, from, to;
    fields >> n >> kind >> how >> mode >> owner >> file >> from >> to;
    out += mode + " " + from + (from == to ? "" : "-" + to) + "; ";
  }
  return out.empty() ? "none" : out;
}

void print_counters(const char* what, int saves, const SaveCounters& a, const SaveCounters& b) {
  const double n = std::max(1, saves);
  std::printf(
      "  %s, per save: cache hits %.0f, misses %.1f, writes %.1f, spills %.1f; faults minor "
      "%.1f major %.2f, blocks read %.1f; context switches %.1f voluntary %.1f involuntary; log "
      "%.1f -> %.1f "
      "MB; checkpoints %d (%d left frames; %lld logged, %lld copied)\n",
      what, (b.hits - a.hits) / n, (b.misses - a.misses) / n, (b.writes - a.writes) / n,
      (b.spills - a.spills) / n, (b.minor_faults - a.minor_faults) / n,
      (b.major_faults - a.major_faults) / n, (b.blocks_in - a.blocks_in) / n,
      (b.voluntary - a.voluntary) / n, (b.involuntary - a.involuntary) / n, a.wal_bytes / 1e6,
      b.wal_bytes / 1e6, b.checkpoints - a.checkpoints, b.checkpoints_short - a.checkpoints_short,
      static_cast<long long>(b.frames_logged - a.frames_logged),
      static_cast<long long>(b.frames_copied - a.frames_copied));
}

// A 17-chunk save of one image, as save_prompt_chunks writes it (run_in_transaction's steps,
// spelled out so that each can be timed).
void save(const db::Connection& c, const std::string& image, TagDrawer& drawer,
          SaveSteps* steps = nullptr) {
  std::vector<NewPromptChunk> chunks;
  for (int k = 0; k < 17; ++k)
    chunks.push_back({"CATEGORY_" + std::to_string(k), drawer.text(), 0.9});
  auto t0 = Clock::now();
  auto tx = take(db::Transaction::begin(c, db::Transaction::Mode::Immediate), "begin");
  auto t1 = Clock::now();
  check(Repo::replace_image_chunks(c, image, chunks), "save");
  auto t2 = Clock::now();
  check(tx.commit(), "commit");
  if (steps) {
    ++steps->saves;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    steps->begin_ms += ms(t0, t1);
    steps->statements_ms += ms(t1, t2);
    steps->commit_ms += ms(t2, Clock::now());
  }
}

struct Options {
  bool catalogue_only = false, by_rebuild = false;
  // The save series meet the database file dropped from the page cache, not read through.
  bool cold = false;
  // The save series only, with this many saves each (with and without the index).
  int saves_only = 0;
};

void run(uint32_t images, const Options& o) {
  const bool catalogue_only = o.catalogue_only, by_rebuild = o.by_rebuild;
  const int save_count = o.saves_only ? o.saves_only : 15;
  LibraryOptions opts;
  opts.images = images;
  auto t = Clock::now();
  auto cached = take(cached_library(opts), "library");
  const double made_s = secs(t);
  auto dir = temp_dir();
  auto lib = take(copy_library(cached, (dir / "quillnook.db").string(), opts), "copy");
  // The kept library is only the copy's source: out of the page cache, so that the copy has
  // the memory a user's one library would have, not half of it.
  drop_file(cached.db_path);
  std::printf("\n== %u images: %u chunks, %u tag rows (library ready in %.0f s) ==\n", images,
              lib.chunks, lib.tag_rows, made_s);
  auto pool = take(db::DbPool::create(lib.db_path), "pool");
  // The vault view, built as at start-up; awaited here so that its memory is counted apart.
  const double before_view = heap_mb();
  const uint64_t view_builds = vault_view::builds();
  t = Clock::now();
  vault_view::start_build(pool);
  while (vault_view::builds() == view_builds)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double view_ms = ms_since(t), view_mb = heap_mb() - before_view;
  auto conn = take(pool.get(), "connection");
  const db::Connection& c = *conn;

  if (!catalogue_only) {
    // Translations of a share of the vocabulary, for the status list and the backlog.
    std::mt19937_64 rng(5);
    check(db::run_in_transaction(
              c,
              [&]() -> Status {
                for (const auto& key : lib.tags_by_rank) {
                  if (rng() % 10 < 6) {
                    QN_CHECK(Translations::save(
                        c, {key, "ko", "번역 " + key, rng() % 3 ? "cloud" : "manual"}));
                  }
                }
                return {};
              }),
          "translations");
  }
  TagDrawer drawer({}, 99);
  std::mt19937_64 pick(7);
  auto live_images = take(
      [&]() -> Result<std::vector<std::string>> {
        QN_TRY(auto stmt, c.prepare("SELECT id FROM source_images WHERE is_deleted = 0"));
        return db::collect_rows(stmt, [](const db::Row& r) { return r.text(0); });
      }(),
      "images");
  auto lib_image = [&](std::mt19937_64& rng) { return live_images[rng() % live_images.size()]; };
  auto any_image = [&] { return lib_image(pick); };
  // `count` saves of images picked at random, each timed. Saves back to back outrun the
  // checkpoints, and the longer log slows every page look-up: each series starts once the
  // checkpoint thread has caught up, so that no series pays for the one before it.
  // The page-cache state and the blocks read per save of the last counted series.
  double series_cached = -1;
  std::vector<double> series_blocks;
  auto save_series = [&](int count, SaveSteps* steps, const char* counted = nullptr) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (counted && o.cold) drop_file(lib.db_path);
    series_cached = counted ? cached_share(lib.db_path) : -1;
    std::vector<double> times;
    series_blocks.clear();
    const SaveCounters before_series = save_counters(c, lib.db_path);
    for (int i = 0; i < count; ++i) {
      const std::string image = any_image();
      const int64_t blocks = blocks_read();
      auto s = Clock::now();
      save(c, image, drawer, steps);
      times.push_back(ms_since(s));
      series_blocks.push_back(static_cast<double>(blocks_read() - blocks));
    }
    if (counted) {
      std::vector<double> sorted = times;
      std::printf(
          "  series %s: median %.1f ms; page cache %s (%.0f %% of the file before the series, "
          "%.0f %% after); blocks read per save median %.0f, max %.0f; locks on the log's "
          "index now: %s\n",
          counted, percentile(sorted, 0.5), cache_state(series_cached), series_cached * 100,
          cached_share(lib.db_path) * 100, percentile(series_blocks, 0.5),
          percentile(series_blocks, 1.0), shm_locks(lib.db_path).c_str());
      print_counters(counted, count, before_series, save_counters(c, lib.db_path));
    }
    return times;
  };

  // The save before the index exists: the statements' own cost, the reference. A few saves
  // first bring the pages a save touches into the caches, as the saves after them find them.
  for (int i = 0; i < 5; ++i) save(c, any_image(), drawer);
  SaveSteps plain_steps;
  const auto unfollowed = tag_index::apply_times();
  // The pool's checkpoints, counted for the save series.
  const test_hooks::Hook checkpoints =
      test_hooks::on<db::CheckpointRun>(db::CHECKPOINT_POINT, [](const db::CheckpointRun& run) {
        std::lock_guard lk(g_checkpoints.mu);
        ++g_checkpoints.runs;
        if (run.log < 0 || run.copied < run.log) ++g_checkpoints.short_runs;
        g_checkpoints.logged += std::max(0, run.log);
        g_checkpoints.copied += std::max(0, run.copied);
      });
  const std::vector<double> plain_saves =
      save_series(save_count, &plain_steps, o.saves_only ? "before the index" : nullptr);
  const auto plain_applied = tag_index::apply_times() - unfollowed;

  // The build reads every chunk and tag row: from the page cache (warm, the file read through
  // first, as a library in use is) or, with --cold, from the disk. Past the memory the cache
  // can hold, a build reads the disk either way; the blocks it read tell which one was timed.
  if (o.cold) {
    drop_file(lib.db_path);
  } else {
    warm_file(lib.db_path);
  }
  const double build_cached = cached_share(lib.db_path);
  const int64_t build_blocks = blocks_read();
  const double before = heap_mb();
  t = Clock::now();
  check(tag_index::live_tags(c), "index");
  const double build_ms = ms_since(t);
  const double index_mb = heap_mb() - before;
  const double build_read_mb =
      static_cast<double>(blocks_read() - build_blocks) * 512 / (1024.0 * 1024.0);
  std::printf(
      "index build %.0f ms (page cache %s: %.0f %% of the file before it, %.0f MB read from "
      "the disk during it); memory (heap in use) of the index %.0f MB + the vault view "
      "%.0f MB (built in %.0f ms) = %.0f MB; process resident %.0f MB with the mapped "
      "database pages\n",
      build_ms, cache_state(build_cached), build_cached * 100, build_read_mb, index_mb, view_mb,
      view_ms, index_mb + view_mb, resident_mb());
  const std::string at = " at " + std::to_string(images / 1000) + "k";
  note_figure("index build" + at, build_ms / 1000, "s");
  note_figure("index build" + at + ", file in the page cache before it", build_cached * 100, "%");
  note_figure("index build" + at + ", read from the disk during it", build_read_mb, "MB");
  note_figure("index + vault view memory" + at, index_mb + view_mb, "MB");

  if (o.saves_only) {
    // A few saves first, as before the reference series: the index's first changes grow it.
    for (int i = 0; i < 5; ++i) save(c, any_image(), drawer);
    // Rounds of saves with the index following, then without an index to follow (set aside:
    // stale, so no save is followed and nothing reads it until the next round builds it
    // again), so that both meet the same caches and the same load; each series after 30
    // untimed saves, since a build passes over the whole file.
    constexpr int ROUNDS = 3;
    // Warm unless asked cold: the file read through once, as a library in use is.
    if (!o.cold) warm_file(lib.db_path);
    std::vector<double> saves, unfollowed_saves, blocks, shares;
    SaveSteps steps, unfollowed_steps;
    const auto applied = tag_index::apply_times();
    for (int round = 0; round < ROUNDS; ++round) {
      if (round > 0) check(tag_index::live_tags(c), "index");
      const uint64_t builds = tag_index::index_builds();
      save_series(30, nullptr);
      for (double ms : save_series(save_count, &steps, "index following")) saves.push_back(ms);
      blocks.insert(blocks.end(), series_blocks.begin(), series_blocks.end());
      shares.push_back(series_cached);
      if (tag_index::index_builds() != builds) differ("saves were not followed");
      chunk_writes::note_chunk_write(c);
      save_series(30, nullptr);
      for (double ms : save_series(save_count, &unfollowed_steps, "index set aside"))
        unfollowed_saves.push_back(ms);
    }
    // Only the followed saves apply anything: a stale index takes no change.
    const auto followed = tag_index::apply_times() - applied;
    std::printf(
        "save_prompt_chunks (17 chunks) median %.1f ms (p90 %.1f ms) with the index "
        "following | without an index to follow %.1f ms (p90 %.1f ms); %d rounds of %d "
        "saves each; before the index was built %.1f ms (p90 %.1f ms)\n",
        percentile(saves, 0.5), percentile(saves, 0.9), percentile(unfollowed_saves, 0.5),
        percentile(unfollowed_saves, 0.9), ROUNDS, save_count, percentile(plain_saves, 0.5),
        percentile(plain_saves, 0.9));
    const double share = *std::min_element(shares.begin(), shares.end());
    std::printf(
        "  with the index following: page cache %s (at least %.0f %% of the file before each "
        "series); blocks read per save median %.0f, p95 %.0f, max %.0f\n",
        cache_state(share), share * 100, percentile(blocks, 0.5), percentile(blocks, 0.95),
        percentile(blocks, 1.0));
    note_figure("save median, index following" + at, percentile(saves, 0.5), "ms");
    note_figure("blocks read per save, index following (median)" + at, percentile(blocks, 0.5),
                "blocks");
    note_figure("blocks read per save, index following (max)" + at, percentile(blocks, 1.0),
                "blocks");
    note_figure("database file in the page cache before the series (least)" + at, share * 100, "%");
    note_figure("save median, no index to follow" + at, percentile(unfollowed_saves, 0.5), "ms");
    note_figure("save median, before the index was built" + at, percentile(plain_saves, 0.5), "ms");
    steps.print("with the index", followed);
    unfollowed_steps.print("without an index to follow", {});
    plain_steps.print("before the index was built", plain_applied);
    std::filesystem::remove_all(dir);
    return;
  }

  // Warm reads, each first checked against the statements (timed once, as the reference).
  const auto all_reads = reads(lib, catalogue_only);
  for (const auto& r : all_reads) {
    auto s = Clock::now();
    // Just built from the database: with by_rebuild there is nothing to hold it against yet.
    auto plain = by_rebuild ? std::string() : take(r.plain(c), r.name.c_str());
    const double plain_ms = by_rebuild ? NAN : ms_since(s);
    // The first answer of the index may fill what later ones reuse: timed on its own.
    s = Clock::now();
    const auto first = take(r.fast(c), r.name.c_str());
    const double first_ms = ms_since(s);
    if (!by_rebuild && first != plain) differ(r.name);
    std::vector<double> times;
    for (int i = 0; i < READS; ++i) {
      s = Clock::now();
      check(r.fast(c), r.name.c_str());
      times.push_back(ms_since(s));
    }
    const std::string reference =
        by_rebuild ? "statements not run"
                   : "statements " + std::to_string(std::lround(plain_ms)) + " ms";
    std::printf("%-44s first %7.1f ms  warm p50 %7.1f ms  p95 %7.1f ms | %s\n", r.name.c_str(),
                first_ms, percentile(times, 0.5), percentile(times, 0.95), reference.c_str());
    note_figure(r.name + at + ", warm p95", percentile(times, 0.95), "ms");
    note_figure(r.name + at + ", first read", first_ms, "ms");
  }
  if (catalogue_only) {
    std::filesystem::remove_all(dir);
    return;
  }

  const uint64_t builds = tag_index::index_builds();
  const auto applied = tag_index::apply_times();
  const std::vector<double> saves = save_series(save_count, nullptr);
  if (tag_index::index_builds() != builds) differ("saves were not followed");
  const auto quiet = tag_index::apply_times() - applied;
  std::printf(
      "save_prompt_chunks (17 chunks) median %.1f ms with the index following | without "
      "an index %.1f ms; following a save %.2f ms (reads %.2f ms, index lock %.2f ms, "
      "longest %.2f ms)\n",
      percentile(saves, 0.5), percentile(plain_saves, 0.5), quiet.mean_ms(), quiet.mean_read_ms(),
      quiet.mean_held_ms(), quiet.held_max_ms);
  note_figure("save median, index following" + at, percentile(saves, 0.5), "ms");
  note_figure("save median, before the index was built" + at, percentile(plain_saves, 0.5), "ms");

  // The series: a save every 200 ms on its own connection while the reads run on this one.
  // The statements take seconds to minutes at this size, so they are not run per timed read:
  // once the series ends, every read is checked against them on the state the saves left.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> saves_done{0};
  std::vector<double> series_saves;
  std::thread writer([&] {
    auto own = take(pool.get(), "writer connection");
    TagDrawer wdrawer({}, 123);
    std::mt19937_64 wpick(11);
    while (!stop) {
      auto next = Clock::now() + std::chrono::milliseconds(200);
      const std::string image = lib_image(wpick);
      auto s = Clock::now();
      save(*own, image, wdrawer);
      series_saves.push_back(ms_since(s));
      ++saves_done;
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<std::vector<double>> times(all_reads.size());
  const auto series_applied = tag_index::apply_times();
  // At least 15 s and READS of each read, so that the p95 stands on enough of them.
  const auto series_end = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < series_end || times.front().size() < static_cast<size_t>(READS)) {
    for (size_t i = 0; i < all_reads.size(); ++i) {
      auto s = Clock::now();
      check(all_reads[i].fast(c), all_reads[i].name.c_str());
      times[i].push_back(ms_since(s));
    }
  }
  stop = true;
  writer.join();
  const auto during = tag_index::apply_times() - series_applied;
  if (tag_index::index_builds() != builds) differ("the series' saves were not followed");
  std::printf(
      "series: %llu saves (median %.1f ms, p95 %.1f ms) beside the reads, every save "
      "followed without a rebuild\n",
      static_cast<unsigned long long>(saves_done.load()), percentile(series_saves, 0.5),
      percentile(series_saves, 0.95));
  std::printf(
      "  following each save: %.2f ms (reads %.2f ms), the index's lock held %.2f ms, "
      "longest %.2f ms; waiting for it %.2f ms\n",
      during.mean_ms(), during.mean_read_ms(), during.mean_held_ms(), during.held_max_ms,
      during.mean_wait_ms());
  for (size_t i = 0; i < all_reads.size(); ++i) {
    std::printf("  %-44s during writes p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms (%zu reads)\n",
                all_reads[i].name.c_str(), percentile(times[i], 0.5), percentile(times[i], 0.95),
                percentile(times[i], 1.0), times[i].size());
    note_figure(all_reads[i].name + at + ", p95 during writes", percentile(times[i], 0.95), "ms");
  }
  std::printf("heap in use after the series: %.0f MB (process resident %.0f MB)\n", heap_mb(),
              resident_mb());
  // Checked once the figures are out: at the largest sizes the check builds the index again.
  if (by_rebuild) {
    std::vector<std::string> followed;
    for (const auto& r : all_reads) followed.push_back(take(r.fast(c), r.name.c_str()));
    chunk_writes::note_chunk_write(c);
    for (size_t i = 0; i < all_reads.size(); ++i) {
      if (take(all_reads[i].fast(c), "rebuilt") != followed[i]) {
        differ(all_reads[i].name + " after the series (against a rebuilt index)");
      }
    }
  } else {
    for (const auto& r : all_reads) {
      if (take(r.fast(c), r.name.c_str()) != take(r.plain(c), r.name.c_str())) {
        differ(r.name + " after the series");
      }
    }
  }
  std::printf("every read after the series agrees with %s\n",
              by_rebuild ? "the index built again" : "the statements");

  std::filesystem::remove_all(dir);
}

// One size of one run in a child process; its figures noted here as they come. False when it
// failed.
bool run_apart(uint32_t size, const Options& o) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(fds[0]);
    g_figure_pipe = fds[1];
    run(size, o);
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char* line = nullptr;
  size_t cap = 0;
  while (getline(&line, &cap, in) > 0) {
    std::string text(line);
    const size_t a = text.find('\t'), b = text.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string unit = text.substr(b + 1, text.find('\n') - b - 1);
    // Figures keeps the unit's pointer: one of the literals the runs use.
    const char* kept = unit == "ms"       ? "ms"
                       : unit == "s"      ? "s"
                       : unit == "blocks" ? "blocks"
                       : unit == "%"      ? "%"
                                          : "MB";
    g_figures.note(text.substr(0, a), std::strtod(text.c_str() + a + 1, nullptr), kept);
  }
  std::free(line);
  std::fclose(in);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own allocator settings: the figures are the window's.
  configure_process_allocator();
  // The index follows the chunk writes, as it does while the app's state lives.
  tag_index::FollowingChunkWrites following;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options o;
  std::vector<uint32_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--catalogue-only") == 0) {
      o.catalogue_only = true;
    } else if (std::strcmp(argv[i], "--cold") == 0) {
      o.cold = true;
    } else if (std::strcmp(argv[i], "--check-by-rebuild") == 0) {
      o.by_rebuild = true;
    } else if (std::strncmp(argv[i], "--saves-only=", 13) == 0) {
      o.saves_only = std::max(1, std::atoi(argv[i] + 13));
    } else {
      sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
  }
  if (sizes.empty()) sizes = {10'000, 30'000, 100'000};
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0)
    std::printf("load average at start: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  const int runs = bench_runs();
  for (int i = 1; i <= runs; ++i) {
    if (runs > 1) std::printf("\n==== run %d of %d (load %.1f)\n", i, runs, load_1min());
    for (uint32_t size : sizes) {
      if (!run_apart(size, o)) {
        std::fprintf(stderr, "run %d at %u images failed\n", i, size);
        return 1;
      }
    }
  }
  if (getloadavg(load, 3) > 0)
    std::printf("load average at end: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  g_figures.print(runs);
  return 0;
}

// Applying a pulled metadata bundle at library scale: every row of the generated library (10k
// images, 170k chunks, its personas and mappings) plus template folders, templates and
// translations, sent as the page sends it (one JSON text) through the command's own decoding
// into a fresh database, while the window's commands go on through the dispatcher; then the
// same bundle again, which takes nothing over. The reference,
// measured in the same run, is a plain insert of the same rows (chunk tag rows included) in
// one transaction into another fresh database. Resident memory growth is the peak during the
// call over the resident size before it. The reads' answer times stand beside how late a thread
// of the process that only sleeps woke meanwhile: on a loaded machine no thread runs on time.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "app/state.h"
#include "bench_support.h"
#include "bridge/dispatcher.h"
#include "codec/codec.h"
#include "codec/json_text.h"
#include "commands/registry.h"
#include "kit/library_generator.h"
#include "models/sync_local.h"
#include "repositories/persona_repository.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/source_image_repository.h"
#include "sync/sync_bundle.h"
#include "tags/tag_extraction.h"

using namespace qn;
using namespace qn::bench;

namespace {

// VmRSS or VmHWM of this process, in MiB.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
  }
  return 0;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

SyncBundleRows read_bundle(const std::string& db_path) {
  auto conn = take(db::Connection::open(db_path), "open library");
  SyncBundleRows b;
  b.personas = take(PersonaRepository::list_dirty_since(conn, ""), "personas");
  b.source_images = take(SourceImageRepository::list_dirty_since(conn, ""), "images");
  b.prompt_chunks = take(PromptChunkRepository::list_dirty_since(conn, ""), "chunks");
  b.persona_source_image_mappings =
      take(PersonaSourceImageMappingRepository::list_dirty_since(conn, ""), "mappings");
  // The generated library has no templates or translations: a plausible set of each.
  for (int f = 0; f < 200; ++f) {
    std::string id = "folder-" + std::to_string(f);
    b.template_folders.push_back(
        {id, f < 20 ? std::nullopt : std::optional("folder-" + std::to_string(f % 20)),
         "Folder " + std::to_string(f), "2024-01-01 00:00:00", "2024-02-01 00:00:00",
         "2024-02-01 00:00:00", false});
  }
  for (int t = 0; t < 2000; ++t) {
    PromptTemplate row;
    row.id = "template-" + std::to_string(t);
    row.title = "Template " + std::to_string(t);
    for (int k = 0; k < 20; ++k) row.tags.push_back({"tag " + std::to_string(k), "SUBJECT", {}});
    row.variables = {"subject", "mood"};
    row.folder_id = "folder-" + std::to_string(t % 200);
    row.created_at = row.updated_at = row.local_updated_at = "2024-03-01 00:00:00";
    b.prompt_templates.push_back(std::move(row));
  }
  auto vocabulary = library_vocabulary({});
  std::sort(vocabulary.begin(), vocabulary.end());
  vocabulary.erase(std::unique(vocabulary.begin(), vocabulary.end()), vocabulary.end());
  for (size_t i = 0; i < vocabulary.size(); ++i) {
    for (const char* lang : {"ja", "ko"}) {
      b.tag_translations.push_back({vocabulary[i], lang, "translated " + std::to_string(i),
                                    i % 3 ? "cloud" : "dictionary", "2024-04-01 00:00:00",
                                    std::nullopt, std::nullopt, std::nullopt, "2024-04-01 00:00:00",
                                    false});
    }
  }
  return b;
}

size_t rows_of(const SyncBundleRows& b) {
  return b.personas.size() + b.source_images.size() + b.prompt_chunks.size() +
         b.persona_source_image_mappings.size() + b.template_folders.size() +
         b.prompt_templates.size() + b.tag_translations.size();
}

// Seconds the synced-row checks (stamps, image folders) take over every row of the bundle, as
// the apply runs them; the number of rows they refused, which should be none.
std::pair<double, size_t> time_row_checks(const SyncBundleRows& b) {
  size_t refused = 0;
  auto t = Clock::now();
  auto each = [&](const auto& rows) {
    for (const auto& r : rows) refused += sync_bundle::check_synced_row(r).ok() ? 0 : 1;
  };
  each(b.personas);
  each(b.source_images);
  each(b.prompt_chunks);
  each(b.persona_source_image_mappings);
  each(b.template_folders);
  each(b.prompt_templates);
  each(b.tag_translations);
  return {secs(t), refused};
}

// What the window's commands met while an apply ran, sent through the dispatcher as the page
// sends them: one set_app_setting every 0.3 s (or once the one before has answered, when
// that is later), and a read (get_app_setting, list_personas in turn) every 50 ms, each timed
// from its dispatch to its answer.
class UserCommands {
 public:
  explicit UserCommands(Dispatcher& dispatcher)
      : writes_([this, &dispatcher] {
          for (int i = 0; !done_; ++i) {
            send(dispatcher, "set_app_setting",
                 "{\"key\":\"bench_user_write\",\"value\":\"" + std::to_string(i) + "\"}", write_);
            pace(300);
            std::unique_lock lk(mu_);
            answered_.wait(lk, [&] { return write_.answered == write_.issued; });
          }
        }),
        reads_([this, &dispatcher] {
          for (int i = 0; !done_; ++i) {
            send(dispatcher, i % 2 ? "list_personas" : "get_app_setting",
                 i % 2 ? "{}" : "{\"key\":\"bench_user_write\"}", read_);
            pace(50);
          }
        }) {}
  void stop() {
    done_ = true;
    writes_.join();
    reads_.join();
    // Every answer is in once the writes that waited have landed.
    std::unique_lock lk(mu_);
    answered_.wait(
        lk, [&] { return write_.answered == write_.issued && read_.answered == read_.issued; });
  }
  std::string writes() const { return summary(write_); }
  std::string reads() const { return summary(read_); }
  // The reads that took over 0.1 s (sent, seconds to answer).
  std::vector<std::pair<Clock::time_point, double>> slow_reads() const {
    std::vector<std::pair<Clock::time_point, double>> out;
    for (const auto& r : read_times_) {
      if (r.second > 0.1) out.push_back(r);
    }
    return out;
  }
  // The reads sent within `window` after `from`: how many, the longest answer, how many took
  // over 0.1 s.
  std::string reads_after(Clock::time_point from, std::chrono::milliseconds window) const {
    int n = 0, slow = 0;
    double longest = 0;
    for (const auto& [sent, took] : read_times_) {
      if (sent < from || sent > from + window) continue;
      ++n;
      slow += took > 0.1 ? 1 : 0;
      longest = std::max(longest, took);
    }
    char figure[120];
    std::snprintf(figure, sizeof figure, "%d sent, longest answer %.3f s, %d answered after 0.1 s",
                  n, longest, slow);
    return figure;
  }

 private:
  struct Tally {
    int issued = 0;
    int answered = 0;
    int failed = 0;
    int slow = 0;  // answered after more than 0.1 s
    double longest = 0;
    std::string first_error;
  };

  void send(Dispatcher& dispatcher, const char* name, const std::string& args, Tally& tally) {
    const bool is_read = &tally == &read_;
    {
      std::lock_guard lk(mu_);
      ++tally.issued;
    }
    const auto t = Clock::now();
    dispatcher.dispatch({name, take(codec::parse_json(args), "args"),
                         [this, t, &tally, is_read](bool ok, const std::string& text) {
                           std::lock_guard lk(mu_);
                           ++tally.answered;
                           const double took = secs(t);
                           if (is_read) read_times_.emplace_back(t, took);
                           tally.longest = std::max(tally.longest, took);
                           tally.slow += took > 0.1 ? 1 : 0;
                           if (!ok && tally.failed++ == 0) tally.first_error = text;
                           answered_.notify_all();
                         }});
  }
  void pace(int ms) {
    auto next = Clock::now() + std::chrono::milliseconds(ms);
    while (!done_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string summary(const Tally& t) const {
    char figure[160];
    std::snprintf(figure, sizeof figure,
                  "%d issued, %d failed, longest answer %.3f s, %d answered after 0.1 s", t.issued,
                  t.failed, t.longest, t.slow);
    return figure + (t.first_error.empty() ? "" : " (first failure " + t.first_error + ")");
  }

  std::atomic<bool> done_{false};
  mutable std::mutex mu_;
  std::condition_variable answered_;
  Tally write_, read_;
  std::vector<std::pair<Clock::time_point, double>> read_times_;  // sent, seconds to answer
  std::thread writes_, reads_;
};

// How long the apply kept the library's write lock: another connection tries to take it every
// 2 ms without waiting; the longest run of refusals is the longest hold.
class LockProbe {
 public:
  explicit LockProbe(const std::string& db_path)
      : thread_([this, db_path] {
          auto conn = take(db::Connection::open(db_path), "probe connection");
          check(conn.exec("PRAGMA busy_timeout = 0"), "probe time-out");
          std::optional<Clock::time_point> held_since;
          while (!done_) {
            const auto t = Clock::now();
            const bool free = conn.exec("BEGIN IMMEDIATE").ok();
            if (free) {
              (void)conn.exec("ROLLBACK");
              if (held_since && secs(*held_since) > longest_) {
                longest_ = secs(*held_since);
                taken_at_ = *held_since;
                released_at_ = t;
              }
              held_since.reset();
            } else if (!held_since) {
              held_since = t;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          if (held_since) longest_ = std::max(longest_.load(), secs(*held_since));
        }) {}
  double stop() {
    done_ = true;
    thread_.join();
    return longest_;
  }
  // When the longest hold began and ended (read after stop()).
  Clock::time_point taken_at() const { return taken_at_; }
  Clock::time_point released_at() const { return released_at_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<double> longest_{0};
  Clock::time_point taken_at_{}, released_at_{};
  std::thread thread_;
};

// The reference for answer times on a loaded machine: a thread of this process that only
// sleeps 5 ms at a time; the longest it woke late is how long any thread here may wait for a
// core, whatever it runs.
class IdleThread {
 public:
  IdleThread()
      : thread_([this] {
          while (!done_) {
            const auto t = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lates_.emplace_back(t, secs(t) - 0.005);
          }
        }) {}
  void stop() {
    done_ = true;
    thread_.join();
  }
  // Whether it woke more than 50 ms late from a sleep that overlaps [from, from + seconds]:
  // then nothing of this process ran on time (after stop()).
  bool stalled_during(Clock::time_point from, double seconds) const {
    const auto to =
        from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (const auto& [t, by] : lates_) {
      const auto woke = t + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(0.005 + by));
      if (by > 0.05 && woke > from && t < to) return true;
    }
    return false;
  }
  // The longest it woke late from a sleep begun within `window` after `from` (after stop()).
  double late_within(Clock::time_point from, std::chrono::milliseconds window) const {
    double late = 0;
    for (const auto& [t, by] : lates_) {
      if (t >= from && t <= from + window) late = std::max(late, by);
    }
    return late;
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::pair<Clock::time_point, double>> lates_;
  std::thread thread_;
};

// Seconds of each table's inserts in the reference, printed with it: where its time goes.
std::string g_reference_split;

// One prepared insert run for every row, with the row's values bound by `values`.
template <typename Row, typename Values>
void insert_all(const db::Connection& c, const char* sql, const std::vector<Row>& rows,
                Values&& values) {
  auto t = Clock::now();
  auto stmt = take(c.prepare(sql), sql);
  for (const auto& r : rows) {
    check(std::apply([&](const auto&... v) { return stmt.bind_all(v...); }, values(r)), sql);
    check(stmt.exec(), sql);
  }
  // The table's name: the third word of "INSERT INTO <table> (...".
  std::string_view name(sql + std::strlen("INSERT INTO "));
  name = name.substr(0, name.find(' '));
  char figure[96];
  std::snprintf(figure, sizeof figure, "%s%.*s %.2f s", g_reference_split.empty() ? "" : ", ",
                static_cast<int>(name.size()), name.data(), secs(t));
  g_reference_split += figure;
}

// The same rows written by plain prepared inserts in one transaction.
void plain_insert(const db::Connection& c, const SyncBundleRows& b) {
  check(c.exec("BEGIN IMMEDIATE"), "begin");
  insert_all(c,
             "INSERT INTO personas (id, name, description, created_at, updated_at, "
             "local_updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
             b.personas, [](const Persona& r) {
               return std::tie(r.id, r.name, r.description, r.created_at, r.updated_at,
                               r.local_updated_at, r.is_deleted);
             });
  insert_all(c,
             "INSERT INTO source_images (id, image_local_path, original_name, metadata, "
             "created_at, local_updated_at, is_deleted, thumbnail_local_path, width, height, "
             "file_size_bytes, subject_type, subject_type_source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
             "?7, ?8, ?9, ?10, ?11, ?12, ?13)",
             b.source_images, [](const SourceImage& r) {
               return std::tie(r.id, r.image_local_path, r.original_name, r.metadata, r.created_at,
                               r.local_updated_at, r.is_deleted, r.thumbnail_local_path, r.width,
                               r.height, r.file_size_bytes, r.subject_type, r.subject_type_source);
             });
  insert_all(c,
             "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, confidence, "
             "created_at, local_updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
             b.prompt_chunks, [](const PromptChunk& r) {
               return std::tie(r.id, r.source_image_id, r.category, r.text_en, r.confidence,
                               r.created_at, r.local_updated_at, r.is_deleted);
             });
  // The tag rows of the live chunks, by the tag rule.
  std::vector<std::tuple<std::string, std::string, std::string>> tags;
  for (const auto& r : b.prompt_chunks) {
    if (r.is_deleted) continue;
    for (auto& t : tag_extraction::extract_tags(r.text_en)) {
      tags.emplace_back(r.id, std::move(t.tag_key), std::move(t.tag_en));
    }
  }
  insert_all(
      c, "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, ?2, ?3)", tags,
      [](const auto& t) { return std::tie(std::get<0>(t), std::get<1>(t), std::get<2>(t)); });
  insert_all(c,
             "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, "
             "local_updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5)",
             b.persona_source_image_mappings, [](const PersonaSourceImageMapping& r) {
               return std::tie(r.id, r.persona_id, r.source_image_id, r.local_updated_at,
                               r.is_deleted);
             });
  insert_all(c,
             "INSERT INTO template_folders (id, parent_id, name, created_at, updated_at, "
             "local_updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
             b.template_folders, [](const TemplateFolder& r) {
               return std::tie(r.id, r.parent_id, r.name, r.created_at, r.updated_at,
                               r.local_updated_at, r.is_deleted);
             });
  insert_all(c,
             "INSERT INTO prompt_templates (id, title, description, tags_json, variables_json, "
             "folder_id, persona_id, created_at, updated_at, local_updated_at, is_deleted) VALUES "
             "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
             b.prompt_templates, [](const PromptTemplate& r) {
               return std::make_tuple(r.id, r.title, r.description, codec::to_json_text(r.tags),
                                      codec::to_json_text(r.variables), r.folder_id, r.persona_id,
                                      r.created_at, r.updated_at, r.local_updated_at, r.is_deleted);
             });
  insert_all(c,
             "INSERT INTO tag_translations (tag_en, language, translated_text, source, "
             "created_at, updated_at, previous_text, previous_source, local_updated_at, "
             "is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
             b.tag_translations, [](const TagTranslationBundleRow& r) {
               return std::tie(r.tag_en, r.language, r.translated_text, r.source, r.created_at,
                               r.updated_at, r.previous_text, r.previous_source, r.local_updated_at,
                               r.is_deleted);
             });
  auto t = Clock::now();
  check(c.exec("COMMIT"), "commit");
  char figure[32];
  std::snprintf(figure, sizeof figure, ", commit %.2f s", secs(t));
  g_reference_split += figure;
}

struct Applied {
  double seconds = 0;
  double parse_seconds = 0;
  double rss_growth_mib = 0;
  double anon_growth_mib = 0;  // the process's own memory, without mapped file pages
  double anon_peak_mib = 0;
  std::string answer;
};

// The highest RssAnon seen every 20 ms while it runs.
class AnonPeak {
 public:
  AnonPeak()
      : thread_([this] {
          while (!done_) {
            double now = status_mib("RssAnon:");
            if (now > peak_) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  double stop() {
    done_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// The call as the page makes it: the argument text parsed, then the command's own decoding and
// body on the task's thread (here: this one).
Applied apply_command(CommandContext& ctx, const std::string& args_text) {
  const commands::CommandEntry* entry = commands::find_command("apply_sync_bundle");
  Applied a;
  const double before = status_mib("VmRSS:");
  const double anon_before = status_mib("RssAnon:");
  reset_peak();
  AnonPeak anon;
  auto t = Clock::now();
  {
    auto args = take(codec::parse_json(args_text), "parse");
    a.parse_seconds = secs(t);
    commands::Outcome out = entry->invoke(ctx, std::move(args));
    if (!out.ok) {
      std::fprintf(stderr, "apply_sync_bundle failed: %s\n", out.json_text.c_str());
      std::exit(1);
    }
    a.answer = out.json_text;
  }
  a.seconds = secs(t);
  a.rss_growth_mib = status_mib("VmHWM:") - before;
  a.anon_peak_mib = anon.stop();
  a.anon_growth_mib = a.anon_peak_mib - anon_before;
  return a;
}

}  // namespace

int main() {
  const auto library = take(cached_library(), "library");
  const auto dir = temp_dir();
  // What the process holds before any row is read: the conservative base of the memory figure.
  const double anon_at_start = status_mib("RssAnon:");
  std::string args_text;
  size_t rows = 0;
  std::pair<double, size_t> checks;
  {
    SyncBundleRows bundle = read_bundle(library.db_path);
    rows = rows_of(bundle);
    checks = time_row_checks(bundle);
    std::printf(
        "bundle: %zu personas, %zu images, %zu chunks, %zu mappings, %zu folders, "
        "%zu templates, %zu translations (%zu rows)\n",
        bundle.personas.size(), bundle.source_images.size(), bundle.prompt_chunks.size(),
        bundle.persona_source_image_mappings.size(), bundle.template_folders.size(),
        bundle.prompt_templates.size(), bundle.tag_translations.size(), rows);
    args_text = "{\"rows\":" + codec::to_json_text(bundle) + "}";
    std::printf("argument text: %.1f MiB\n", args_text.size() / 1048576.0);
  }

  std::filesystem::create_directories(dir / "target");
  auto state = std::make_shared<AppState>(migrated_pool(dir / "target"), nullptr);
  CommandContext ctx{Shell{}, state};

  Dispatcher dispatcher{Shell{}};
  dispatcher.set_state(state);
  LockProbe probe((dir / "target" / "quillnook.db").string());
  IdleThread idle;
  const auto started = Clock::now();
  UserCommands user(dispatcher);
  Applied fresh = apply_command(ctx, args_text);
  // Reads go on a while after the apply returns: its log is copied back meanwhile.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  user.stop();
  idle.stop();
  // When each of those was sent, in seconds from the lock's taking.
  int unexplained = 0;
  std::string unexplained_at;
  for (const auto& [sent, took] : user.slow_reads()) {
    if (idle.stalled_during(sent, took)) continue;
    ++unexplained;
    char at[48];
    std::snprintf(at, sizeof at, "%s%+.1f s (%.3f s)", unexplained_at.empty() ? "" : ", ",
                  std::chrono::duration<double>(sent - probe.taken_at()).count(), took);
    unexplained_at += at;
  }
  const double lock_held = probe.stop();
  // Over the start plus the argument text: memory the bundle's reading left to the allocator
  // and the call then reused counts as the call's own.
  const double conservative = fresh.anon_peak_mib - anon_at_start - args_text.size() / 1048576.0;
  std::printf(
      "apply_sync_bundle into a fresh database: %.2f s (goal < 20 s; JSON parse %.2f s), "
      "answered %s; resident memory growth %.0f MiB (goal < 600 MiB), of it anonymous %.0f MiB; "
      "peak anonymous memory over the process's start and the argument text %.0f MiB\n",
      fresh.seconds, fresh.parse_seconds, fresh.answer.c_str(), fresh.rss_growth_mib,
      fresh.anon_growth_mib, conservative);
  if (fresh.answer != std::to_string(rows)) std::printf("  (expected %zu)\n", rows);
  std::printf(
      "  the library's write lock held for %.2f s of the apply's %.2f s (%.0f %%)\n"
      "  user writes meanwhile through the dispatcher (set_app_setting every 0.3 s): %s, "
      "beside the apply's %.2f s\n"
      "  reads meanwhile through the dispatcher (every 50 ms, until 3 s after the apply): %s "
      "(goal < 0.1 s)\n"
      "    of them sent in the 5 s after the write lock's release: %s\n"
      "    reference: a thread of this process sleeping 5 ms at a time woke up to %.3f s late "
      "over the whole apply, %.3f s in those 5 s; %d of the reads answered after 0.1 s "
      "waited while it did not wake more than 50 ms late%s%s%s\n",
      lock_held, fresh.seconds, 100 * lock_held / fresh.seconds, user.writes().c_str(),
      fresh.seconds, user.reads().c_str(),
      user.reads_after(probe.released_at(), std::chrono::seconds(5)).c_str(),
      idle.late_within(started, std::chrono::hours(1)),
      idle.late_within(probe.released_at(), std::chrono::seconds(5)), unexplained,
      unexplained ? " (sent at " : "", unexplained_at.c_str(),
      unexplained ? " from the lock's taking)" : "");
  std::printf(
      "  synced-row checks (stamps, image folders) over the %zu rows: %.1f ms, %.2f %% of the "
      "fresh apply (goal < 5 %%); %zu refused\n",
      rows, checks.first * 1000, 100 * checks.first / fresh.seconds, checks.second);

  Applied again = apply_command(ctx, args_text);
  std::printf(
      "apply_sync_bundle again (no-op): %.2f s (goal < 5 s; JSON parse %.2f s), "
      "answered %s; resident memory growth %.0f MiB, of it anonymous %.0f MiB\n",
      again.seconds, again.parse_seconds, again.answer.c_str(), again.rss_growth_mib,
      again.anon_growth_mib);

  {
    SyncBundleRows bundle = read_bundle(library.db_path);
    std::filesystem::create_directories(dir / "reference");
    auto ref_pool = migrated_pool(dir / "reference");
    auto ref_conn = take(ref_pool.get(), "connection");
    // The page cache the apply itself runs with.
    check(ref_conn->exec("PRAGMA cache_size = -262144"), "cache size");
    auto t = Clock::now();
    plain_insert(*ref_conn, bundle);
    const double reference = secs(t);
    std::printf(
        "reference: plain insert of the same rows in one transaction, 256 MiB page cache: "
        "%.2f s (fresh apply / reference %.2fx)\n  of it: %s\n",
        reference, fresh.seconds / reference, g_reference_split.c_str());
  }

  std::filesystem::remove_all(dir);
  return 0;
}

#include "library/thumbnail_jobs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "host/events.h"
#include "library/analysis_picture.h"
#include "library/decode_gate.h"
#include "library/library_jobs.h"
#include "library/storage.h"
#include "repositories/source_image_repository.h"

namespace qn::thumbnail_jobs {

namespace fs = std::filesystem;
using thumbnail_backfill::MissingThumbnail;

namespace {

std::atomic<bool> BACKFILL_RUNNING{false};
std::atomic<std::size_t> JOBS_RUNNING{0};

template <typename... Args>
void log_line(const char* format, Args... args) {
  std::fprintf(stderr, format, args...);
}

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

using library_jobs::Ticket;

// Counts a background job from before its thread exists until its last statement; its ticket
// says when a reset has made the job's library go away.
struct JobCount {
  Ticket ticket;
  JobCount() { ++JOBS_RUNNING; }
  ~JobCount() {
    --JOBS_RUNNING;
    JOBS_RUNNING.notify_all();
  }
  JobCount(const JobCount&) = delete;
  JobCount& operator=(const JobCount&) = delete;
};

// Starts a detached thread; a thread that cannot be created is fatal, as the job would
// otherwise silently never run.
template <typename Fn>
void spawn_detached(Fn&& fn) {
  auto count = std::make_shared<JobCount>();
  try {
    std::thread([count, fn = std::forward<Fn>(fn)]() mutable { fn(count->ticket); }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

// The decode under a permit; Failed without decoding when a reset came while the job waited
// for its permit, and a decode under way ends early once one comes.
storage::RenderedThumbnail render_gated(const fs::path& app_data_dir, const std::string& id,
                                        const std::string& image_local_path, const Ticket& ticket) {
  DecodePermit permit = DecodeGate::acquire();
  if (ticket.cancelled()) return {};
  auto rendered = storage::render_thumbnail(app_data_dir, id, image_local_path,
                                            [&ticket] { return ticket.cancelled(); });
  // The picture was decoded whole (or found damaged): its analyses need not decode it again.
  using storage::ThumbnailOutcome;
  if (rendered.outcome == ThumbnailOutcome::Made || rendered.outcome == ThumbnailOutcome::Damaged) {
    analysis_picture::remember_verdict(id, rendered.outcome == ThumbnailOutcome::Made
                                               ? analysis_picture::Verdict::Sound
                                               : analysis_picture::Verdict::Damaged);
  }
  return rendered;
}

void make_thumbnail_for_new_image(const JobDeps& deps, const fs::path& app_data_dir,
                                  const std::string& id, const std::string& image_local_path,
                                  const Ticket& ticket) {
  using storage::ThumbnailOutcome;
  auto rendered = render_gated(app_data_dir, id, image_local_path, ticket);
  if (rendered.outcome != ThumbnailOutcome::Made && !ticket.cancelled()) {
    std::this_thread::sleep_for(THUMBNAIL_RETRY_DELAY);
    rendered = render_gated(app_data_dir, id, image_local_path, ticket);
  }
  // Everything from here writes: a file, a row, an event. None of it once the library this job
  // was for is gone.
  auto scope = ticket.begin_write();
  if (!scope) return;
  if (rendered.outcome == ThumbnailOutcome::Damaged) {
    // Its card says so, and analysis leaves it alone; the event makes the galleries look again.
    storage::mark_damaged(app_data_dir, id);
    log_line("Source image %s is damaged: its picture data does not decode\n", id.c_str());
    (void)emit_thumbnail_ready(deps.shell, id);
    return;
  }
  std::optional<std::string> made;
  if (rendered.outcome == ThumbnailOutcome::Made) {
    made = storage::write_thumbnail(app_data_dir, id, rendered.jpeg);
  }
  if (!made) {
    log_line("Thumbnail generation failed for source image %s after 2 attempts\n", id.c_str());
    return;
  }
  auto conn = deps.pool.get();
  if (!conn.ok()) {
    log_line("Thumbnail generated for %s but the DB pool was unavailable to save it: %s\n",
             id.c_str(), conn.error().detail().c_str());
    return;
  }
  auto saved = SourceImageRepository::set_thumbnail_local_path(**conn, id, *made);
  if (!saved.ok()) {
    log_line(
        "Thumbnail generated for %s but the DB update failed (%s); cleaning up the orphaned "
        "file\n",
        id.c_str(), saved.error().text().c_str());
    storage::delete_stored_image_best_effort(app_data_dir, *made);
    return;
  }
  (void)emit_thumbnail_ready(deps.shell, id);
}

// The backfill's shared state. Neither lock is held while decoding, touching the database or
// emitting, and the two are never held together.
class WorkQueue {
 public:
  explicit WorkQueue(std::vector<MissingThumbnail> items)
      : items_(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())) {}
  std::optional<MissingThumbnail> take() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    MissingThumbnail front = std::move(items_.front());
    items_.pop_front();
    return front;
  }

 private:
  std::mutex mu_;
  std::deque<MissingThumbnail> items_;
};

class Announcements {
 public:
  explicit Announcements(std::chrono::steady_clock::duration interval)
      : interval_(interval), last_flush_(std::chrono::steady_clock::now()) {}

  // Adds a recorded id; answers the ids to announce now when the interval has passed.
  std::vector<std::string> add(std::string id) {
    std::lock_guard lock(mu_);
    ids_.push_back(std::move(id));
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush_ < interval_) return {};
    last_flush_ = now;
    return std::exchange(ids_, {});
  }
  std::vector<std::string> take_rest() {
    std::lock_guard lock(mu_);
    return std::exchange(ids_, {});
  }

 private:
  std::mutex mu_;
  const std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_flush_;
  std::vector<std::string> ids_;
};

void announce(const JobDeps& deps, const std::vector<std::string>& ids) {
  if (!ids.empty()) (void)emit_thumbnails_ready(deps.shell, ids);
}

// Records one remade thumbnail; false when it could not be (the reason is logged).
bool record_backfilled(const db::DbPool& pool, const fs::path& app_data_dir,
                       const MissingThumbnail& item, const std::string& made) {
  auto conn = pool.get();
  if (!conn.ok()) {
    log_line("Thumbnail made for %s but could not be saved: %s\n", item.id.c_str(),
             conn.error().text().c_str());
    return false;
  }
  Status saved;
  if (made != item.thumbnail_local_path) {
    saved = SourceImageRepository::record_backfilled_thumbnail(**conn, item.id, made);
  } else {
    // The normal case writes nothing, but an image deleted while its thumbnail was being made
    // must not keep a file that nothing would ever remove, nor be announced.
    auto live = SourceImageRepository::get(**conn, item.id);
    if (live.ok() && !*live) {
      saved = AppError::not_found("source_image " + item.id +
                                  " not found when setting its local thumbnail path");
    }
  }
  if (!saved.ok()) {
    storage::delete_stored_image_best_effort(app_data_dir, made);
    log_line("Thumbnail made for %s but could not be saved: %s\n", item.id.c_str(),
             saved.error().text().c_str());
    return false;
  }
  return true;
}

void backfill_worker(const JobDeps& deps, const fs::path& app_data_dir, WorkQueue& queue,
                     Announcements& batch, const Ticket& ticket) {
  while (auto item = queue.take()) {
    auto rendered = render_gated(app_data_dir, item->id, item->image_local_path, ticket);
    auto scope = ticket.begin_write();
    if (!scope) return;
    std::optional<std::string> made;
    if (rendered.outcome == storage::ThumbnailOutcome::Made) {
      made = storage::write_thumbnail(app_data_dir, item->id, rendered.jpeg);
    }
    if (!made) {
      log_line("Could not make a thumbnail for synced image %s (unreadable original?)\n",
               item->id.c_str());
      continue;
    }
    if (!record_backfilled(deps.pool, app_data_dir, *item, *made)) continue;
    announce(deps, batch.add(std::move(item->id)));
  }
}

void run_backfill_for(const JobDeps& deps, const fs::path& app_data_dir,
                      std::vector<MissingThumbnail> items,
                      std::chrono::steady_clock::duration flush_interval, const Ticket& ticket) {
  WorkQueue queue(std::move(items));
  Announcements batch(flush_interval);
  {
    std::vector<std::thread> workers;
    try {
      for (int i = 0; i < 2; ++i) {
        workers.emplace_back([&] { backfill_worker(deps, app_data_dir, queue, batch, ticket); });
      }
    } catch (const std::system_error&) {
      fatal("failed to spawn thread");
    }
    for (auto& w : workers) w.join();
  }
  if (auto scope = ticket.begin_write()) announce(deps, batch.take_rest());
}

}  // namespace

void spawn_thumbnail_generation_task(const JobDeps& deps, const fs::path& app_data_dir,
                                     const std::string& id, const std::string& image_local_path) {
  spawn_detached([deps, app_data_dir, id, image_local_path](const Ticket& ticket) {
    make_thumbnail_for_new_image(deps, app_data_dir, id, image_local_path, ticket);
  });
}

void run_backfill(const JobDeps& deps, const fs::path& app_data_dir,
                  std::vector<MissingThumbnail> items,
                  std::chrono::steady_clock::duration flush_interval) {
  Ticket ticket;
  run_backfill_for(deps, app_data_dir, std::move(items), flush_interval, ticket);
}

Result<ThumbnailBackfillReport> start_backfill(const JobDeps& deps) {
  bool idle = false;
  if (!BACKFILL_RUNNING.compare_exchange_strong(idle, true)) {
    return ThumbnailBackfillReport{0, true};
  }
  // Cleared on every way out below, except when the backfill thread takes it over.
  struct Flag {
    bool handed_over = false;
    ~Flag() {
      if (!handed_over) BACKFILL_RUNNING.store(false, std::memory_order_release);
    }
  } flag;

  QN_TRY(std::string dir, shell_app_data_dir(deps.shell));
  const fs::path app_data_dir(dir);
  std::vector<MissingThumbnail> missing;
  {
    QN_TRY(auto conn, deps.pool.get());
    QN_TRY(missing, thumbnail_backfill::find_missing_thumbnails(*conn, app_data_dir));
  }
  if (missing.empty()) return ThumbnailBackfillReport{0, false};

  const auto queued = static_cast<std::uint32_t>(
      std::min<std::size_t>(missing.size(), std::numeric_limits<std::uint32_t>::max()));
  flag.handed_over = true;
  spawn_detached([deps, app_data_dir, missing = std::move(missing)](const Ticket& ticket) mutable {
    struct Clear {
      ~Clear() { BACKFILL_RUNNING.store(false, std::memory_order_release); }
    } clear;
    run_backfill_for(deps, app_data_dir, std::move(missing), BACKFILL_FLUSH_INTERVAL, ticket);
  });
  return ThumbnailBackfillReport{queued, false};
}

bool backfill_running() { return BACKFILL_RUNNING.load(); }

std::size_t thumbnail_jobs_running() { return JOBS_RUNNING.load(); }

void wait_for_thumbnail_jobs() {
  for (std::size_t n = JOBS_RUNNING.load(); n != 0; n = JOBS_RUNNING.load()) JOBS_RUNNING.wait(n);
}

}  // namespace qn::thumbnail_jobs

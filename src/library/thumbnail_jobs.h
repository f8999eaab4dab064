// Thumbnails made in the background, never inside a command call: the per-image thread that an
// import (or the demo seed) starts for one new picture, and the backfill that remakes the
// thumbnails whose files are missing. Both decode under the decode gate, record the path on
// the image's row, log their failures to standard error (one line each, naming the image id)
// and announce success with the thumbnail events.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "host/shell_api.h"
#include "library/thumbnail_backfill.h"
#include "models/thumbnail_backfill_report.h"

namespace qn::thumbnail_jobs {

inline constexpr std::chrono::milliseconds THUMBNAIL_RETRY_DELAY{300};
inline constexpr std::chrono::milliseconds BACKFILL_FLUSH_INTERVAL{1000};

// What a job takes from the program, copied into its thread: the pool it records the paths on
// (kept open while a job holds it) and the shell handle whose event sink, behind its gate,
// hears of each thumbnail (the backfill also reads the app data directory from it).
struct JobDeps {
  db::DbPool pool;
  Shell shell;
};

// Makes the thumbnail of one newly stored image on a detached thread and returns at once.
// `deps` is what the thread keeps.
//
// The caller decides whether a thumbnail is needed: the import calls this after its
// transaction commits unless the image's size is known and its longer side is at most 512 px;
// the demo seed calls it when its card is larger than that.
//
// The thread: under a decode permit, storage::generate_thumbnail; when that gives nothing, once
// more after THUMBNAIL_RETRY_DELAY, and after the second failure the line "Thumbnail generation
// failed for source image <id> after 2 attempts". With a thumbnail it records the path with
// SourceImageRepository::set_thumbnail_local_path and emits "source-image-thumbnail-ready"
// {sourceImageId}. A pool failure leaves the file and logs; a failed update (the image was
// deleted meanwhile) removes the file and logs; neither emits.
void spawn_thumbnail_generation_task(const JobDeps& deps, const std::filesystem::path& app_data_dir,
                                     const std::string& id, const std::string& image_local_path);

// Starts the backfill of missing thumbnail files unless one is already under way, and answers
// how many images it queued once it knows; the work runs on a background thread. `deps` as for
// spawn_thumbnail_generation_task.
Result<ThumbnailBackfillReport> start_backfill(const JobDeps& deps);

// The backfill itself: two workers share the list; each finished id is announced in batches of
// "source-image-thumbnails-ready", at most one per flush interval while it runs and one with
// the remainder at the end. Returns when every item is done.
void run_backfill(const JobDeps& deps, const std::filesystem::path& app_data_dir,
                  std::vector<thumbnail_backfill::MissingThumbnail> items,
                  std::chrono::steady_clock::duration flush_interval = BACKFILL_FLUSH_INTERVAL);

// Whether a backfill started by the command is still running.
bool backfill_running();
// Background thumbnail threads (per-image threads and the backfill) that have not ended yet;
// nothing joins them, so this is how a test or a shutdown waits for them.
std::size_t thumbnail_jobs_running();
// Blocks until thumbnail_jobs_running() is 0.
void wait_for_thumbnail_jobs();

}  // namespace qn::thumbnail_jobs

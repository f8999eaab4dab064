// Thumbnails made in the background: the store's two path writes, which rows the backfill
// picks, the per-image thread (retry, event, clean-up), the backfill command and its batched
// announcements. Real pictures, a real database, the real decode gate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/state.h"
#include "base/test_hooks.h"
#include "bridge/dispatcher.h"
#include "commands/thumbnail_commands.h"
#include "db/migrations.h"
#include "library/decode_gate.h"
#include "library/thumbnail_backfill.h"
#include "library/thumbnail_jobs.h"
#include "repositories/source_image_repository.h"
#include "support/image_fixtures.h"
#include "support/library_rows.h"
#include "support/recording_sink.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::add_image;
using test::ImageFormat;
using test::RecordingSink;
using thumbnail_backfill::MissingThumbnail;
using thumbnail_jobs::thumbnail_jobs_running;

std::string id_of(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "7a000000-0000-4000-8000-%012d", n);
  return buf;
}
std::string image_path(const std::string& id) { return "images/" + id + "/" + id + ".jpg"; }
std::string thumb_path(const std::string& id) { return "thumbnails/" + id + "/" + id + ".jpg"; }
thumbnail_jobs::JobDeps jobs(const CommandContext& ctx) { return {ctx.state->db_pool, ctx.shell}; }

// Holds both decode permits: every thumbnail job waits until it is released.
struct GateClosed {
  std::optional<DecodePermit> a{DecodeGate::acquire()};
  std::optional<DecodePermit> b{DecodeGate::acquire()};
  void open() {
    a.reset();
    b.reset();
  }
};

class ThumbnailJobs : public ::testing::Test {
 protected:
  test::TempDir root;
  fs::path data = root / "com.quillnook.app";
  db::DbPool pool = make_pool();
  RecordingSink sink;
  CommandContext app{Shell{data.string(), (root / "cache").string(), &sink},
                     std::make_shared<AppState>(pool, nullptr)};

  db::DbPool make_pool(db::PoolOptions options = {}) {
    fs::create_directories(data);
    auto p = db::DbPool::create((data / "quillnook.db").string(), options);
    auto c = p->get();
    EXPECT_TRUE(db::run_migrations(**c).ok());
    return std::move(p).value();
  }

  void TearDown() override { wait_for_jobs(); }

  // Nothing joins the background threads: wait until the last one has ended.
  static void wait_for_jobs() {
    thumbnail_jobs::wait_for_thumbnail_jobs();
    ASSERT_EQ(thumbnail_jobs_running(), 0u) << "a thumbnail job never ended";
  }

  std::string column(const std::string& id, const std::string& col) {
    auto conn = pool.get();
    auto rows = test::rows(**conn, "SELECT " + col + " FROM source_images WHERE id = '" + id + "'");
    return rows.empty() ? "<no row>" : rows[0][0];
  }
  void sql(const std::string& script) {
    auto conn = pool.get();
    ASSERT_TRUE((*conn)->exec(script).ok()) << script;
  }
  void add(const test::LibraryImage& row) {
    auto conn = pool.get();
    add_image(**conn, row);
  }
  void add_large(const std::string& id, int n, bool with_file = true) {
    add({.id = id,
         .created_at = "2024-01-01 00:00:0" + std::to_string(n),
         .image_local_path = image_path(id),
         .thumbnail_local_path = thumb_path(id)});
    if (with_file)
      test::write_image(data / image_path(id), ImageFormat::Jpeg, test::red_blue_halves(1024, 512));
  }

  Result<ThumbnailBackfillReport> regenerate() {
    CommandContext ctx = app;
    return commands::regenerate_missing_thumbnails(ctx);
  }

  std::vector<std::string> thumbnails_ready_ids() {
    std::vector<std::string> ids;
    for (auto& [name, payload] : sink.events()) {
      EXPECT_EQ(name, "source-image-thumbnails-ready");
      for (auto& id : payload.at("sourceImageIds")) ids.push_back(id.get<std::string>());
    }
    return ids;
  }
};

// --- the store's two path writes ---

TEST_F(ThumbnailJobs, StoreWritesOfTheThumbnailPath) {
  const std::string live = id_of(1);
  const std::string gone = id_of(2);
  add({.id = live, .thumbnail_local_path = "thumbnails/old.jpg"});
  add({.id = gone, .is_deleted = true});
  auto conn = pool.get();

  // The new image's path moves the change stamp.
  auto set = SourceImageRepository::set_thumbnail_local_path(**conn, live, thumb_path(live));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->thumbnail_local_path, thumb_path(live));
  EXPECT_NE(set->local_updated_at, "2024-01-01 00:00:00");
  // On a deleted row the path is written, then the live read-back fails.
  auto on_gone = SourceImageRepository::set_thumbnail_local_path(**conn, gone, thumb_path(gone));
  ASSERT_FALSE(on_gone.ok());
  EXPECT_EQ(on_gone.error().text(),
            "not found: source_image " + gone + " not found after setting thumbnail path");

  // The backfill's write leaves the stamp alone and touches live rows only.
  sql("UPDATE source_images SET local_updated_at = '2024-01-02 00:00:00'");
  ASSERT_TRUE(
      SourceImageRepository::record_backfilled_thumbnail(**conn, live, "thumbnails/n.jpg").ok());
  EXPECT_EQ(column(live, "thumbnail_local_path"), "thumbnails/n.jpg");
  EXPECT_EQ(column(live, "local_updated_at"), "2024-01-02 00:00:00");
  for (const std::string& id : {gone, id_of(99)}) {
    auto st = SourceImageRepository::record_backfilled_thumbnail(**conn, id, "thumbnails/x.jpg");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(),
              "not found: source_image " + id + " not found when setting its local thumbnail path");
  }
  EXPECT_EQ(column(gone, "thumbnail_local_path"), thumb_path(gone));
}

// --- which rows the backfill picks ---

TEST_F(ThumbnailJobs, FindMissingThumbnailsKeepsOnlyLargeImagesWhoseThumbnailFileIsGone) {
  const std::string usual = "<usual>";  // thumbnails/<id>/<id>.jpg
  struct Case {
    const char* name;
    bool queued;
    std::optional<std::string> thumb = "<usual>";  // the recorded path
    bool image_file = true;
    bool thumb_file = false;
    std::optional<uint32_t> width = {}, height = {};
    bool deleted = false;
    std::function<void(const fs::path& data, const std::string& id)> arrange = {};
  };
  auto link_thumbnail = [](const fs::path& d, const std::string& id) {
    fs::create_directories((d / thumb_path(id)).parent_path());
    fs::create_symlink(d / image_path(id), d / thumb_path(id));
  };
  auto folder_at_thumbnail = [](const fs::path& d, const std::string& id) {
    fs::create_directories(d / thumb_path(id));
  };
  auto absolute_image = [this](const fs::path& d, const std::string& id) {
    sql("UPDATE source_images SET image_local_path = '" + (d / image_path(id)).string() +
        "' WHERE id = '" + id + "'");
  };
  auto linked_image = [](const fs::path& d, const std::string& id) {
    test::write_file(d / "elsewhere.jpg", "x");
    fs::create_directories((d / image_path(id)).parent_path());
    fs::create_symlink(d / "elsewhere.jpg", d / image_path(id));
  };
  const std::vector<Case> cases = {
      {.name = "unknown size, file gone", .queued = true},
      {.name = "513 wide", .queued = true, .width = 513, .height = 10},
      {.name = "a zero side counts as unknown", .queued = true, .width = 0, .height = 300},
      {.name = "512 x 512 needs none", .queued = false, .width = 512, .height = 512},
      {.name = "400 x 300 needs none", .queued = false, .width = 400, .height = 300},
      {.name = "thumbnail file there", .queued = false, .thumb_file = true},
      {.name = "no recorded thumbnail", .queued = false, .thumb = std::nullopt},
      {.name = "recorded path breaks the rule", .queued = false, .thumb = "/abs/t.jpg"},
      {.name = "image file gone too", .queued = false, .image_file = false},
      {.name = "deleted row", .queued = false, .deleted = true},
      {.name = "a link at the thumbnail is missing", .queued = true, .arrange = link_thumbnail},
      {.name = "a folder at the thumbnail is missing",
       .queued = true,
       .arrange = folder_at_thumbnail},
      {.name = "image under an absolute path", .queued = false, .arrange = absolute_image},
      {.name = "a link at the image is missing",
       .queued = false,
       .image_file = false,
       .arrange = linked_image},
  };
  std::vector<std::string> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string id = id_of(static_cast<int>(i));
    std::optional<std::string> thumb = c.thumb == usual ? std::optional(thumb_path(id)) : c.thumb;
    char created[48];
    std::snprintf(created, sizeof created, "2024-01-01 00:00:%02d", static_cast<int>(i % 60));
    add({.id = id,
         .created_at = created,
         .is_deleted = c.deleted,
         .image_local_path = image_path(id),
         .thumbnail_local_path = thumb,
         .width = c.width,
         .height = c.height});
    if (c.image_file) test::write_file(data / image_path(id), "picture");
    if (c.thumb_file) test::write_file(data / thumb_path(id), "thumbnail");
    if (c.arrange) c.arrange(data, id);
    if (c.queued) expected.insert(expected.begin(), id);  // newest first
  }
  auto conn = pool.get();
  auto found = thumbnail_backfill::find_missing_thumbnails(**conn, data);
  ASSERT_TRUE(found.ok());
  std::vector<std::string> ids;
  for (const auto& m : *found) {
    ids.push_back(m.id);
    EXPECT_EQ(m.image_local_path, image_path(m.id));
    EXPECT_EQ(m.thumbnail_local_path, thumb_path(m.id));
  }
  EXPECT_EQ(ids, expected);
}

// --- the per-image thread ---

TEST_F(ThumbnailJobs, NewImageGetsItsThumbnailRecordedAndAnnouncedOnce) {
  const std::string id = id_of(1);
  add({.id = id, .image_local_path = image_path(id)});
  test::write_image(data / image_path(id), ImageFormat::Jpeg, test::red_blue_halves(4000, 3000, 6));
  {
    // The thread decodes under the gate: nothing happens while both permits are taken.
    GateClosed gate;
    std::promise<void> queued;
    auto waits = test_hooks::on(DECODE_WAIT_POINT, [&] { queued.set_value(); });
    thumbnail_jobs::spawn_thumbnail_generation_task(jobs(app), data, id, image_path(id));
    queued.get_future().wait();
    EXPECT_FALSE(fs::exists(data / "thumbnails"));
    gate.open();
  }
  wait_for_jobs();
  EXPECT_EQ(column(id, "thumbnail_local_path"), thumb_path(id));
  EXPECT_NE(column(id, "local_updated_at"), "2024-01-01 00:00:00");
  auto px = test::read_pixels(data / thumb_path(id));
  ASSERT_TRUE(px);
  EXPECT_EQ(std::pair(px->width, px->height), std::pair(384, 512));
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "source-image-thumbnail-ready");
  EXPECT_EQ(events[0].second, json({{"sourceImageId", id}}));
}

TEST_F(ThumbnailJobs, NewImageIsTriedOnceMoreAfterAFailedAttempt) {
  // The first attempt reads a pipe that yields garbage; the real picture takes its place while
  // that attempt still holds the pipe open, so the retry can only find the picture, however
  // late this thread runs.
  const std::string id = id_of(1);
  add({.id = id, .image_local_path = image_path(id)});
  const fs::path file = data / image_path(id);
  fs::create_directories(file.parent_path());
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  test::write_image(root / "ready.jpg", ImageFormat::Jpeg, test::red_blue_halves(1024, 512));

  thumbnail_jobs::spawn_thumbnail_generation_task(jobs(app), data, id, image_path(id));
  const int fd = ::open(file.c_str(), O_WRONLY);  // returns once the reader is there
  ASSERT_GE(fd, 0) << "the first attempt never opened the file";
  fs::rename(root / "ready.jpg", file);
  ASSERT_EQ(::write(fd, "garbage", 7), 7);
  ::close(fd);

  wait_for_jobs();
  EXPECT_EQ(column(id, "thumbnail_local_path"), thumb_path(id));
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].second, json({{"sourceImageId", id}}));
}

TEST_F(ThumbnailJobs, NewImageFailuresAreLoggedAndAnnounceNothing) {
  const std::string unreadable = id_of(1);
  const std::string deleted = id_of(2);
  add({.id = unreadable, .image_local_path = image_path(unreadable)});
  add({.id = deleted, .is_deleted = true, .image_local_path = image_path(deleted)});
  test::write_file(data / image_path(unreadable), "not a picture");
  test::write_image(data / image_path(deleted), ImageFormat::Jpeg,
                    test::red_blue_halves(1024, 512));

  testing::internal::CaptureStderr();
  thumbnail_jobs::spawn_thumbnail_generation_task(jobs(app), data, unreadable,
                                                  image_path(unreadable));
  thumbnail_jobs::spawn_thumbnail_generation_task(jobs(app), data, deleted, image_path(deleted));
  wait_for_jobs();
  std::string log = testing::internal::GetCapturedStderr();

  EXPECT_NE(log.find("Thumbnail generation failed for source image " + unreadable +
                     " after 2 attempts\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Thumbnail generated for " + deleted +
                     " but the DB update failed (not found: source_image " + deleted +
                     " not found after setting thumbnail path); cleaning up the orphaned file\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(column(unreadable, "thumbnail_local_path"), "NULL");
  EXPECT_EQ(column(unreadable, "local_updated_at"), "2024-01-01 00:00:00");
  // The deleted image keeps no thumbnail file.
  EXPECT_FALSE(fs::exists(data / thumb_path(deleted)));
  EXPECT_FALSE(fs::exists(data / thumb_path(unreadable)));
}

TEST_F(ThumbnailJobs, NewImageWithoutAConnectionKeepsItsFileAndSaysSo) {
  // The job's wait for the one connection, which the test holds until the job is done, runs out.
  db::PoolOptions one = test::pool_timing_out_after(std::chrono::milliseconds(100));
  one.max_size = 1;
  db::DbPool small = make_pool(one);
  CommandContext busy{app.shell, std::make_shared<AppState>(small, nullptr)};
  const std::string id = id_of(1);
  test::write_image(data / image_path(id), ImageFormat::Jpeg, test::red_blue_halves(1024, 512));
  {
    auto held = small.get();
    ASSERT_TRUE(held.ok());
    testing::internal::CaptureStderr();
    thumbnail_jobs::spawn_thumbnail_generation_task(jobs(busy), data, id, image_path(id));
    wait_for_jobs();
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("Thumbnail generated for " + id +
                          " but the DB pool was unavailable to save it: timed out waiting",
                      0),
            0u)
      << log;
  EXPECT_TRUE(fs::is_regular_file(data / thumb_path(id)));
  EXPECT_TRUE(sink.events().empty());
}

// --- the backfill ---

TEST_F(ThumbnailJobs, BackfillRemakesMissingFilesOnceAndAnswersAtOnce) {
  add_large(id_of(1), 1);
  add_large(id_of(2), 2);
  add_large(id_of(3), 3);
  sql("UPDATE source_images SET local_updated_at = '2024-02-02 00:00:00'");
  {
    GateClosed gate;  // keeps the backfill running until the checks below are done
    auto first = regenerate();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, (ThumbnailBackfillReport{3, false}));
    EXPECT_TRUE(thumbnail_jobs::backfill_running());
    auto second = regenerate();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, (ThumbnailBackfillReport{0, true}));
    gate.open();
  }
  wait_for_jobs();
  EXPECT_FALSE(thumbnail_jobs::backfill_running());
  // Each id announced once (how they fall into batches depends on the machine's speed; the
  // batching itself is checked with set intervals below).
  auto ids = thumbnails_ready_ids();
  const size_t events = sink.events().size();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{id_of(1), id_of(2), id_of(3)}));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(fs::is_regular_file(data / thumb_path(id_of(n))));
    // Same path as recorded: no write at all.
    EXPECT_EQ(column(id_of(n), "local_updated_at"), "2024-02-02 00:00:00");
  }

  // Nothing is missing now: answered at once, no thread, no event, and the flag is free.
  auto third = regenerate();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, (ThumbnailBackfillReport{0, false}));
  EXPECT_FALSE(thumbnail_jobs::backfill_running());
  EXPECT_EQ(thumbnail_jobs_running(), 0u);
  EXPECT_EQ(sink.events().size(), events);
}

TEST_F(ThumbnailJobs, BackfillThroughTheDispatcherAnswersTheReport) {
  add_large(id_of(1), 1);
  Dispatcher d(app.shell);
  d.set_state(app.state);
  std::promise<std::pair<bool, std::string>> answered;
  d.dispatch_or_reject(
      {"regenerate_missing_thumbnails", json::object(), [&](bool ok, const std::string& t) {
         answered.set_value({ok, t});
       }});
  auto [ok, text] = answered.get_future().get();
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, R"({"queued":1,"alreadyRunning":false})");
  wait_for_jobs();
  EXPECT_EQ(thumbnails_ready_ids(), std::vector<std::string>{id_of(1)});
}

TEST_F(ThumbnailJobs, BackfillSkipsWhatItCannotMakeOrSave) {
  const std::string small = id_of(1);
  const std::string deleted = id_of(2);
  const std::string renamed = id_of(3);
  const std::string renamed_deleted = id_of(4);
  const std::string good = id_of(5);
  // Size unknown, but the picture is small: nothing is made.
  add({.id = small,
       .image_local_path = image_path(small),
       .thumbnail_local_path = thumb_path(small)});
  test::write_image(data / image_path(small), ImageFormat::Jpeg, test::red_blue_halves(400, 300));
  add_large(deleted, 2);
  // Recorded under another name: the new path is written, the change stamp is not.
  add_large(renamed, 3);
  add_large(renamed_deleted, 4);
  add_large(good, 5);
  sql("UPDATE source_images SET thumbnail_local_path = 'thumbnails/" + renamed +
      "/old.jpg' WHERE id = '" + renamed +
      "'; UPDATE source_images SET thumbnail_local_path = "
      "'thumbnails/" +
      renamed_deleted + "/old.jpg' WHERE id = '" + renamed_deleted + "'");

  testing::internal::CaptureStderr();
  {
    GateClosed gate;
    auto report = regenerate();
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->queued, 5u);
    // Deleted after the list was made, before the thumbnails are saved.
    sql("UPDATE source_images SET is_deleted = 1, local_updated_at = '2024-03-03 00:00:00' "
        "WHERE id IN ('" +
        deleted + "', '" + renamed_deleted + "')");
    gate.open();
  }
  wait_for_jobs();
  std::string log = testing::internal::GetCapturedStderr();

  EXPECT_NE(log.find("Could not make a thumbnail for synced image " + small +
                     " (unreadable original?)\n"),
            std::string::npos)
      << log;
  for (const auto& id : {deleted, renamed_deleted}) {
    EXPECT_NE(log.find("Thumbnail made for " + id +
                       " but could not be saved: not found: "
                       "source_image " +
                       id + " not found when setting its local thumbnail path\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(data / thumb_path(id))) << id;
    EXPECT_EQ(column(id, "local_updated_at"), "2024-03-03 00:00:00");
  }
  EXPECT_EQ(column(renamed, "thumbnail_local_path"), thumb_path(renamed));
  EXPECT_EQ(column(renamed, "local_updated_at"), "2024-01-01 00:00:00");
  auto ids = thumbnails_ready_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{renamed, good}));
}

TEST_F(ThumbnailJobs, BackfillAnnouncesOncePerIntervalPlusTheRest) {
  std::vector<MissingThumbnail> items;
  for (int n = 1; n <= 4; ++n) {
    add_large(id_of(n), n);
    items.push_back({id_of(n), image_path(id_of(n)), thumb_path(id_of(n))});
  }
  // An interval longer than the run: one event at the end with every id.
  thumbnail_jobs::run_backfill(jobs(app), data, items, std::chrono::hours(1));
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(thumbnails_ready_ids().size(), 4u);

  // An interval already over at each finish: every id is announced as soon as it is recorded,
  // and nothing is left for the end.
  RecordingSink each;
  CommandContext app_each{Shell{data.string(), "", &each}, app.state};
  thumbnail_jobs::run_backfill(jobs(app_each), data, items, std::chrono::seconds(0));
  ASSERT_EQ(each.events().size(), 4u);
  for (auto& [name, payload] : each.events()) {
    EXPECT_EQ(payload.at("sourceImageIds").size(), 1u);
  }
}

}  // namespace
}  // namespace qn

// The device's side of sync on the generated 10k-image library (170k chunks), with 100 template
// folders, 1,000 templates and 15,000 translations added, a file on disk for every live image
// (sparse, so sizes are realistic at no disk cost) and its thumbnail, and the checkpoints of a
// drive that holds most of them: the pre-flight summary, the pending list, the seven dirty
// lists from "" and the checkpoint list, each run as its command body with its JSON answer
// written, as the page receives it.
//
// The references are measured in the same run. For the summary and the pending list: the same
// figures assembled from what the page could already ask for (the seven dirty lists, the
// checkpoint list, std::filesystem for each file), which is also what each answer is checked
// against. For the lists: the plain statements stepped with every column read, whose rows
// (keys in order) each answer is checked against.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/state.h"
#include "bench_support.h"
#include "codec/codec.h"
#include "commands/sync_commands.h"
#include "commands/sync_preflight_commands.h"
#include "commands/sync_record_commands.h"
#include "commands/template_commands.h"
#include "db/transaction.h"
#include "kit/library_generator.h"
#include "repositories/prompt_template_repository.h"
#include "repositories/source_image_repository.h"
#include "repositories/sync_record_repository.h"
#include "repositories/tag_translation_repository.h"
#include "repositories/template_folder_repository.h"

using namespace qn;
using namespace qn::bench;
namespace fs = std::filesystem;

namespace {

const std::string PROVIDER = "google_drive";
constexpr int64_t MTIME = 1'760'000'000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// A file of `size` bytes that takes no disk space, with a fixed modification time.
void sparse_file(const fs::path& p, uint64_t size) {
  fs::create_directories(p.parent_path());
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) fail("cannot write " + p.string());
  struct timespec times[2] = {{MTIME, 0}, {MTIME, 0}};
  ::futimens(fd, times);
  ::close(fd);
}

// Templates, folders and translations beside the generated images, and the files and
// checkpoints of a drive that holds about nine in ten originals.
void furnish(const db::Connection& conn, const fs::path& dir, const GeneratedLibrary& lib) {
  std::mt19937_64 rng(2026);
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  check(db::run_in_transaction(
            conn,
            [&]() -> Status {
              for (int f = 0; f < 100; ++f) {
                TemplateFolder folder;
                folder.id = "folder-" + std::to_string(f);
                if (f >= 10) folder.parent_id = "folder-" + std::to_string(f % 10);
                folder.name = "Folder " + std::to_string(f);
                folder.created_at = folder.updated_at = "2025-03-01 10:00:00";
                folder.local_updated_at = "2025-03-01 10:00:" + std::to_string(10 + f % 50);
                QN_CHECK(TemplateFolderRepository::upsert_from_sync(conn, folder));
              }
              for (int t = 0; t < 1000; ++t) {
                PromptTemplate tpl;
                tpl.id = "template-" + std::to_string(t);
                tpl.title = "Template " + std::to_string(t);
                if (t % 3) tpl.description = "A look for the " + lib.tags_by_rank[t] + " series";
                for (int k = 0; k < 12; ++k) {
                  tpl.tags.push_back({lib.tags_by_rank[(t * 7 + k * 13) % 4000],
                                      k % 4 ? std::optional<std::string>("SUBJECT") : std::nullopt,
                                      std::nullopt});
                }
                if (t % 5 == 0) tpl.variables = {"name", "place"};
                if (t % 4) tpl.folder_id = "folder-" + std::to_string(t % 100);
                tpl.created_at = tpl.updated_at = "2025-04-01 09:00:00";
                tpl.local_updated_at = "2025-04-0" + std::to_string(1 + t % 9) + " 09:00:00";
                tpl.is_deleted = t % 50 == 0;
                QN_CHECK(PromptTemplateRepository::upsert_from_sync(conn, tpl));
              }
              for (size_t i = 0; i < 15000 && i < lib.tags_by_rank.size(); ++i) {
                QN_CHECK(TagTranslationRepository::save(
                    conn, {lib.tags_by_rank[i], i % 3 ? "ko" : "ja", "번역 " + std::to_string(i),
                           i % 7 ? "dictionary" : "cloud"}));
              }

              auto images = SourceImageRepository::list_dirty_since(conn, "");
              if (!images.ok()) return images.error();
              for (const auto& img : *images) {
                if (chance(0.01)) continue;  // a file that went missing
                const uint64_t size = 200'000 + rng() % 6'000'000;
                sparse_file(dir / img.image_local_path, size);
                if (img.thumbnail_local_path) sparse_file(dir / *img.thumbnail_local_path, 40'000);
                const double roll = std::uniform_real_distribution<double>(0, 1)(rng);
                if (roll > 0.94) continue;  // never uploaded
                SyncRecord r{PROVIDER,
                             img.image_local_path,
                             static_cast<int64_t>(size),
                             std::string(64, 'a'),
                             roll > 0.90 ? MTIME - 60 : MTIME,
                             "drive-" + img.id,
                             ""};
                QN_CHECK(SyncRecordRepository::upsert(conn, r));
              }
              // Row blobs an older drive carries and this device's bundle.
              for (int i = 0; i < 500; ++i) {
                QN_CHECK(SyncRecordRepository::upsert(
                    conn, {PROVIDER, "personas/p" + std::to_string(i) + ".json.enc", 300,
                           std::string(64, 'b'), std::nullopt, "blob-" + std::to_string(i), ""}));
              }
              return SyncRecordRepository::upsert(
                  conn, {PROVIDER, "bundles/this-device.json.enc", 40'000'000, std::string(64, 'c'),
                         std::nullopt, "bundle", ""});
            }),
        "furnish the library");
}

// The command's body and its answer written as JSON, as the dispatcher does.
template <typename T>
std::string answered(Result<T> r, const char* what) {
  return codec::to_json_text(take(std::move(r), what));
}

// One row's key as the answers carry it.
std::string key_of(const nlohmann::json& row) {
  if (row.contains("id")) return row["id"].get<std::string>();
  if (row.contains("tagEn")) {
    return row["tagEn"].get<std::string>() + "|" + row["language"].get<std::string>();
  }
  return row["path"].get<std::string>();
}

// The seven dirty lists from "", each answered as JSON, in bundle order.
struct DirtyList {
  const char* name;
  std::function<std::string(CommandContext&)> answer;
};
const DirtyList DIRTY_LISTS[] = {
    {"personas", [](auto& c) { return answered(commands::list_dirty_personas(c, ""), "l"); }},
    {"source images",
     [](auto& c) { return answered(commands::list_dirty_source_images(c, ""), "l"); }},
    {"prompt chunks",
     [](auto& c) { return answered(commands::list_dirty_prompt_chunks(c, ""), "l"); }},
    {"mappings",
     [](auto& c) {
       return answered(commands::list_dirty_persona_source_image_mappings(c, ""), "l");
     }},
    {"folders",
     [](auto& c) { return answered(commands::list_dirty_template_folders(c, ""), "l"); }},
    {"templates",
     [](auto& c) { return answered(commands::list_dirty_prompt_templates(c, ""), "l"); }},
    {"translations",
     [](auto& c) { return answered(commands::list_dirty_tag_translations(c, ""), "l"); }},
};
std::vector<std::string> dirty_answers(CommandContext& ctx) {
  std::vector<std::string> out;
  for (const auto& list : DIRTY_LISTS) out.push_back(list.answer(ctx));
  return out;
}

// The seven dirty-list statements, plain: every column of every row read as SQLite gives it,
// and each row's key kept in order.
std::vector<std::vector<std::string>> plain_dirty_keys(const db::Connection& conn) {
  const char* statements[] = {
      "SELECT *, id FROM personas WHERE local_updated_at > ?1 ORDER BY local_updated_at ASC",
      "SELECT *, id FROM source_images WHERE local_updated_at > ?1 AND is_demo = 0 ORDER BY "
      "local_updated_at ASC",
      "SELECT *, id FROM prompt_chunks WHERE local_updated_at > ?1 AND source_image_id NOT IN "
      "(SELECT id FROM source_images WHERE is_demo = 1) ORDER BY local_updated_at ASC, rowid ASC",
      "SELECT *, id FROM persona_source_image_mappings WHERE local_updated_at > ?1 AND "
      "source_image_id NOT IN (SELECT id FROM source_images WHERE is_demo = 1) ORDER BY "
      "local_updated_at ASC",
      "SELECT *, id FROM template_folders WHERE local_updated_at > ?1 ORDER BY local_updated_at "
      "ASC",
      "SELECT *, id FROM prompt_templates WHERE local_updated_at > ?1 ORDER BY local_updated_at "
      "ASC",
      "SELECT *, tag_en || '|' || language FROM tag_translations WHERE local_updated_at > ?1 "
      "ORDER BY local_updated_at ASC, tag_en ASC, language ASC",
  };
  std::vector<std::vector<std::string>> out;
  for (const char* sql : statements) {
    auto stmt = take(conn.prepare(sql), "plain statement");
    check(stmt.bind(1, std::string()), "bind");
    std::vector<std::string> keys;
    const int columns = sqlite3_column_count(stmt.raw());
    size_t bytes = 0;
    while (take(stmt.step(), "step")) {
      for (int c = 0; c + 1 < columns; ++c) {
        const unsigned char* v = sqlite3_column_text(stmt.raw(), c);
        if (v) bytes += static_cast<size_t>(sqlite3_column_bytes(stmt.raw(), c));
      }
      keys.push_back(take(stmt.row().text(columns - 1), "key"));
    }
    if (bytes == 0 && !keys.empty()) fail("no column read");
    out.push_back(std::move(keys));
  }
  return out;
}

// The pre-flight as the page could assemble it from the commands it already has: the bundle
// from the seven dirty lists' JSON (each row's text is the answer's, between its commas), the
// files from the image rows, the checkpoint list and std::filesystem.
struct Assembled {
  SyncLocalSummary summary;
  std::vector<SyncPendingFile> pending;
};
Assembled assemble(CommandContext& ctx, const fs::path& dir, const std::string& push_since) {
  Assembled a;
  uint64_t bundle = 28;
  bool any = false, newer = false;
  std::vector<SourceImage> images;
  const auto answers = dirty_answers(ctx);
  for (size_t t = 0; t < answers.size(); ++t) {
    const auto rows = nlohmann::json::parse(answers[t]);
    if (rows.empty()) continue;
    any = true;
    bundle += answers[t].size() - 2 - (rows.size() - 1);
    for (const auto& row : rows) {
      if (row["localUpdatedAt"].get<std::string>() > push_since) newer = true;
    }
    if (t == 1) images = take(codec::read<std::vector<SourceImage>>(rows), "image rows");
  }
  if (any) {
    a.summary.total_file_count = 1;
    a.summary.total_bytes = static_cast<double>(bundle);
    if (newer) {
      a.summary.pending_file_count = 1;
      a.summary.pending_bytes = static_cast<double>(bundle);
    }
  }
  std::unordered_map<std::string, SyncRecordDto> checkpoints;
  for (auto& r : take(commands::list_sync_records(ctx, PROVIDER), "checkpoints")) {
    checkpoints[r.path] = r;
  }
  std::unordered_set<std::string> seen;
  for (const auto& img : images) {
    if (img.is_deleted || !seen.insert(img.image_local_path).second) continue;
    // What the page would see: a regular file, not followed through a link.
    const fs::path p = dir / img.image_local_path;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      ++a.summary.missing_file_count;
      continue;
    }
    const auto size = static_cast<double>(st.st_size);
    const auto secs = static_cast<double>(st.st_mtim.tv_sec);
    ++a.summary.total_file_count;
    a.summary.total_bytes += size + 28;
    auto it = checkpoints.find(img.image_local_path);
    if (it == checkpoints.end() || it->second.size_bytes != size ||
        it->second.local_mtime_secs != secs) {
      ++a.summary.pending_file_count;
      a.summary.pending_bytes += size + 28;
      a.pending.push_back({img.image_local_path, size, secs});
    }
  }
  return a;
}

void row(const char* what, double ms, double goal_ms, double reference_ms, const char* reference) {
  std::printf("%-40s %8.1f ms  (goal < %.0f ms; %s %.1f ms)\n", what, ms, goal_ms, reference,
              reference_ms);
}

}  // namespace

int main() {
  const GeneratedLibrary lib = take(cached_library(), "library");
  const fs::path dir = temp_dir();
  const fs::path db = dir / "quillnook.db";
  auto copy = take(copy_library(lib, db.string(), LibraryOptions{}), "copy");
  auto pool = take(db::DbPool::create(db.string()), "pool");
  {
    auto conn = take(pool.get(), "connection");
    auto t = Clock::now();
    furnish(*conn, dir, copy);
    std::printf(
        "library: %u images (%u live), %u chunks, %u mappings; files and checkpoints "
        "written in %.1f s\n",
        copy.images, copy.live_images, copy.chunks, copy.mappings, secs(t));
  }
  CommandContext ctx{Shell{dir.string(), (dir / "cache").string()},
                     std::make_shared<AppState>(pool, nullptr)};
  const SyncScope originals{true, false};
  const SyncScope both{true, true};
  const std::string cursor = "2025-04-05 00:00:00";

  // Every answer first, against the reference's.
  const Assembled expected = assemble(ctx, dir, cursor);
  const auto summary =
      take(commands::get_sync_local_summary(ctx, PROVIDER, cursor, originals), "summary");
  const auto pending = take(commands::list_sync_pending_files(ctx, PROVIDER, originals), "pending");
  if (!(summary == expected.summary)) fail("the summary differs from the assembled figures");
  if (!(pending == expected.pending)) fail("the pending list differs from the assembled list");
  std::printf("summary: %u files, %.0f MB, %u pending (%.0f MB), %u missing; identical\n",
              summary.total_file_count, summary.total_bytes / 1e6, summary.pending_file_count,
              summary.pending_bytes / 1e6, summary.missing_file_count);
  {
    auto conn = take(pool.get(), "connection");
    const auto plain = plain_dirty_keys(*conn);
    const auto answers = dirty_answers(ctx);
    size_t rows = 0;
    for (size_t t = 0; t < answers.size(); ++t) {
      std::vector<std::string> keys;
      for (const auto& r : nlohmann::json::parse(answers[t])) keys.push_back(key_of(r));
      if (keys != plain[t]) fail("dirty list " + std::to_string(t) + " differs from its statement");
      rows += keys.size();
    }
    std::printf("dirty lists: %zu rows; identical to the statements\n", rows);
    auto stmt = take(conn->prepare("SELECT path FROM sync_records WHERE provider = ?1 ORDER BY "
                                   "path"),
                     "checkpoints");
    check(stmt.bind(1, PROVIDER), "bind");
    std::vector<std::string> paths;
    while (take(stmt.step(), "step")) paths.push_back(take(stmt.row().text(0), "path"));
    std::vector<std::string> listed;
    for (const auto& r : take(commands::list_sync_records(ctx, PROVIDER), "list")) {
      listed.push_back(r.path);
    }
    if (listed != paths) fail("the checkpoint list differs from its statement");
    std::printf("checkpoints: %zu; identical to the statement\n", listed.size());
  }

  const double reference_summary = median_ms(3, [&] { assemble(ctx, dir, cursor); });
  row("summary (originals)",
      median_ms(5,
                [&] {
                  answered(commands::get_sync_local_summary(ctx, PROVIDER, cursor, originals),
                           "summary");
                }),
      3000, reference_summary, "assembled from the lists and std::filesystem");
  row("summary (originals and thumbnails)",
      median_ms(5,
                [&] {
                  answered(commands::get_sync_local_summary(ctx, PROVIDER, cursor, both),
                           "summary");
                }),
      3000, reference_summary, "assembled, originals only,");
  row("pending list (originals)",
      median_ms(9,
                [&] {
                  answered(commands::list_sync_pending_files(ctx, PROVIDER, originals), "pending");
                }),
      1000, reference_summary, "assembled");

  auto conn = take(pool.get(), "connection");
  const double plain_lists = median_ms(5, [&] { plain_dirty_keys(*conn); });
  row("all seven dirty lists from \"\"", median_ms(5, [&] { dirty_answers(ctx); }), 3000,
      plain_lists, "plain statements stepped");
  for (const auto& list : DIRTY_LISTS) {
    const double ms = median_ms(5, [&] { list.answer(ctx); });
    std::printf("  %-38s %8.1f ms\n", list.name, ms);
  }
  const double plain_checkpoints = median_ms(15, [&] {
    auto stmt = take(conn->prepare("SELECT provider, path, size_bytes, content_sha256, "
                                   "local_mtime_secs, remote_id, uploaded_at FROM sync_records "
                                   "WHERE provider = ?1 ORDER BY path"),
                     "checkpoints");
    check(stmt.bind(1, PROVIDER), "bind");
    while (take(stmt.step(), "step")) {
      for (int c = 0; c < 7; ++c) sqlite3_column_text(stmt.raw(), c);
    }
  });
  row("checkpoint list",
      median_ms(15, [&] { answered(commands::list_sync_records(ctx, PROVIDER), "checkpoints"); }),
      200, plain_checkpoints, "plain statement stepped");

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

#include "sync_bundle.h"

#include <cstdio>
#include <mutex>

#include "db/transaction.h"
#include "repositories/persona_repository.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/prompt_template_repository.h"
#include "repositories/source_image_repository.h"
#include "repositories/tag_translation_repository.h"
#include "repositories/template_folder_repository.h"
#include "storage.h"
#include "utf8.h"

namespace qn::sync_bundle {

namespace {

// The page cache of the applying connection while it applies. A whole library's bundle dirties
// about 350 MB of pages in one transaction, most of them in indexes keyed by random ids
// (chunk ids, tag keys); a cache smaller than that spills dirty pages to the log and reads them
// back over and over, which was most of an apply's time. The cache is filled only after the
// argument's JSON tree is released, so it does not raise the call's peak.
constexpr int64_t APPLY_CACHE_KIB = 256 * 1024;

// Sets a connection setting for the scope's length, then restores what it was. Set outside the
// transaction: the temporary store cannot change inside one.
class ScopedPragma {
 public:
  ScopedPragma(const db::Connection& conn, std::string name, const std::string& value)
      : conn_(conn), name_(std::move(name)) {
    auto previous = conn.query_i64(std::string("PRAGMA ").append(name_));
    if (!previous.ok()) return;
    previous_ = *previous;
    (void)conn.exec(assignment(value));
  }
  ~ScopedPragma() {
    if (previous_) (void)conn_.exec(assignment(std::to_string(*previous_)));
  }
  ScopedPragma(const ScopedPragma&) = delete;
  ScopedPragma& operator=(const ScopedPragma&) = delete;

 private:
  std::string assignment(std::string_view value) const {
    std::string sql = "PRAGMA ";
    sql.append(name_).append(" = ").append(value);
    return sql;
  }

  const db::Connection& conn_;
  std::string name_;
  std::optional<int64_t> previous_;
};

// Applies wait for each other here rather than on the database's busy time-out, which a long
// apply would outlast.
std::mutex g_apply_mu;

std::mutex g_pause_mu;
std::function<void(const db::Connection&)> g_pause;

void pause_before_row(const db::Connection& conn) {
  std::function<void(const db::Connection&)> pause;
  {
    std::lock_guard lk(g_pause_mu);
    pause = g_pause;
  }
  if (pause) pause(conn);
}

void write_line(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// A failure that belongs to the row: a check refused a value, a constraint refused the row, the
// store could not read a value back or found no row. Any other database failure says the
// database could not do the work at all.
bool is_row_failure(const AppError& e) {
  if (e.kind() != ErrorKind::Database) return true;
  switch (e.sqlite_code() & 0xff) {
    case SQLITE_OK:  // not SQLite's: a stored value the store could not read
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
      return true;
    default:
      return false;
  }
}

// The apply of one bundle: its count and the savepoint that fences each row.
class Apply {
 public:
  explicit Apply(const db::Connection& conn) : conn_(conn) {}

  Status open() {
    QN_TRY(savepoint_, conn_.prepare("SAVEPOINT sync_bundle_row"));
    QN_TRY(release_, conn_.prepare("RELEASE sync_bundle_row"));
    QN_TRY(undo_, conn_.prepare("ROLLBACK TO sync_bundle_row"));
    return {};
  }

  uint32_t count() const { return count_; }

  // One row of a table keyed by id: counted when it was newer and its upsert succeeded.
  template <typename Upsert>
  Status keyed(std::string_view table, const std::string& id, const std::string& local_updated_at,
               Upsert&& upsert) {
    QN_TRY(bool apply, should_apply(conn_, table, id, local_updated_at));
    return guarded(
        [&]() -> Result<uint32_t> {
          QN_CHECK(upsert());
          return apply ? 1u : 0u;
        },
        [&](const AppError& e) {
          return "sync bundle: skipped " + std::string(table) + " row " + id + ": " + e.text();
        });
  }

  // Runs `work` (answering how much to count) inside the row's savepoint. A row failure undoes
  // the row's writes and writes its line; any other failure ends the apply.
  template <typename Work, typename Line>
  Status guarded(Work&& work, Line&& line) {
    QN_CHECK(savepoint_.exec());
    Result<uint32_t> done = work();
    if (done.ok()) {
      QN_CHECK(release_.exec());
      count_ += *done;
      return {};
    }
    if (!is_row_failure(done.error())) return std::move(done).error();
    QN_CHECK(undo_.exec());
    QN_CHECK(release_.exec());
    write_line(line(done.error()));
    return {};
  }

  static void unsafe(std::string_view table, const std::string& id) {
    write_line("sync bundle: skipped a " + std::string(table) + " row with an unsafe value (" + id +
               ")");
  }

 private:
  const db::Connection& conn_;
  db::Statement savepoint_, release_, undo_;
  uint32_t count_ = 0;
};

bool is_blank(const std::string& s) { return utf8::trim(s, utf8::is_white_space).empty(); }

// Every row of one table keyed by id, in order; `safe` gates a row before anything is read for
// it, and a row it refuses is skipped with the unsafe-value line.
template <typename Store, typename Row, typename Safe>
Status merge_keyed(Apply& a, const db::Connection& conn, std::string_view table,
                   const std::vector<Row>& rows, Safe&& safe) {
  for (const auto& r : rows) {
    pause_before_row(conn);
    if (!safe(r)) {
      Apply::unsafe(table, r.id);
      continue;
    }
    QN_CHECK(
        a.keyed(table, r.id, r.local_updated_at, [&] { return Store::upsert_from_sync(conn, r); }));
  }
  return {};
}

constexpr auto ANY_ROW = [](const auto&) { return true; };

Status apply_rows(Apply& a, const db::Connection& conn, const SyncBundleRows& rows) {
  QN_CHECK(merge_keyed<PersonaRepository>(a, conn, "personas", rows.personas, ANY_ROW));
  QN_CHECK(merge_keyed<SourceImageRepository>(
      a, conn, "source_images", rows.source_images,
      [](const SourceImage& r) { return check_image_paths(r).ok(); }));
  QN_CHECK(
      merge_keyed<PromptChunkRepository>(a, conn, "prompt_chunks", rows.prompt_chunks, ANY_ROW));
  QN_CHECK(merge_keyed<PersonaSourceImageMappingRepository>(
      a, conn, "persona_source_image_mappings", rows.persona_source_image_mappings, ANY_ROW));
  // The folder rule only gates: the name is stored as it came.
  QN_CHECK(merge_keyed<TemplateFolderRepository>(
      a, conn, "template_folders", rows.template_folders, [](const TemplateFolder& r) {
        return validate_folder_name(r.name).ok() && r.parent_id != r.id;
      }));
  QN_CHECK(merge_keyed<PromptTemplateRepository>(a, conn, "prompt_templates", rows.prompt_templates,
                                                 ANY_ROW));
  for (const auto& r : rows.tag_translations) {
    if (is_blank(r.tag_en) || is_blank(r.language)) continue;
    pause_before_row(conn);
    // No stamp check: the statement's own condition weighs sources as well as stamps.
    QN_CHECK(a.guarded([&] { return TagTranslationRepository::upsert_from_sync(conn, r); },
                       [&](const AppError& e) {
                         return "sync bundle: skipped translation " + r.tag_en + "/" + r.language +
                                ": " + e.text();
                       }));
  }
  return {};
}

}  // namespace

Result<bool> should_apply(const db::Connection& conn, std::string_view table, const std::string& id,
                          const std::string& incoming) {
  QN_TRY(auto stmt,
         conn.prepare("SELECT local_updated_at FROM " + std::string(table) + " WHERE id = ?1"));
  QN_CHECK(stmt.bind(1, id));
  QN_TRY(bool has, stmt.step());
  if (!has) return true;
  QN_TRY(std::string_view stored, stmt.row().text_view(0));
  // std::string_view compares as unsigned bytes, the shorter first on a common prefix.
  return std::string_view(incoming) > stored;
}

Result<uint32_t> apply_sync_bundle(const db::Connection& conn, const SyncBundleRows& rows) {
  std::lock_guard lk(g_apply_mu);
  // Each row runs the same few statements: prepare each once per bundle.
  db::KeptStatements kept(conn);
  // A negative size counts KiB.
  ScopedPragma cache(conn, "cache_size", std::to_string(-APPLY_CACHE_KIB));
  // Each row's savepoint copies every page the row changes to a sub-journal first; with the
  // temporary store in memory that is a copy, not a write to a temporary file per page.
  ScopedPragma temp_store(conn, "temp_store", "MEMORY");
  return db::run_in_transaction(conn, [&]() -> Result<uint32_t> {
    Apply apply(conn);
    QN_CHECK(apply.open());
    QN_CHECK(apply_rows(apply, conn, rows));
    return apply.count();
  });
}

Status check_image_paths(const SourceImage& row) {
  QN_CHECK(storage::join_relative_storage_path(row.image_local_path));
  if (row.thumbnail_local_path) {
    QN_CHECK(storage::join_relative_storage_path(*row.thumbnail_local_path));
  }
  return {};
}

void set_row_pause_for_testing(std::function<void(const db::Connection&)> pause) {
  std::lock_guard lk(g_pause_mu);
  g_pause = std::move(pause);
}

}  // namespace qn::sync_bundle

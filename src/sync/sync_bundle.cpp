#include "sync/sync_bundle.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

#include "base/test_hooks.h"
#include "base/utf8.h"
#include "db/best_effort.h"
#include "db/connection.h"
#include "db/statements.h"
#include "db/transaction.h"
#include "library/storage.h"
#include "library/tag_index/tag_index.h"
#include "repositories/persona_repository.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/prompt_template_repository.h"
#include "repositories/source_image_repository.h"
#include "repositories/tag_translation_repository.h"
#include "repositories/template_folder_repository.h"
#include "tags/tag_extraction.h"

namespace qn::sync_bundle {

namespace {

// The page cache of the applying connection while it applies. A whole library's bundle dirties
// about 350 MB of pages in one transaction, most of them in indexes keyed by random ids
// (chunk ids, tag keys); a cache smaller than that spills dirty pages to the log and reads them
// back over and over, which was most of an apply's time. The cache is filled only after the
// argument's JSON tree is released, so it does not raise the call's peak.
constexpr int64_t APPLY_CACHE_KIB = int64_t{256} * 1024;

// Sets a connection setting for the scope's length, then restores what it was. Set outside the
// transaction: the temporary store cannot change inside one.
class ScopedPragma {
 public:
  ScopedPragma(const db::Connection& conn, std::string name, const std::string& value)
      : conn_(conn), name_(std::move(name)) {
    auto previous = conn.query_i64(std::string("PRAGMA ").append(name_));
    if (!previous.ok()) return;
    previous_ = *previous;
    db::exec_best_effort(conn, assignment(value));
  }
  ~ScopedPragma() {
    if (previous_) db::exec_best_effort(conn_, assignment(std::to_string(*previous_)));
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

void pause_before_row(const db::Connection& conn) { test_hooks::reach(ROW_POINT, conn); }

void pause_before_merge(const db::Connection& conn, std::string_view table) {
  test_hooks::reach(MERGE_POINT, MergeStep{conn, table});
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

// How the rows of one table are applied.
template <typename Row>
struct RowRules {
  // A row passed over without a word.
  std::function<bool(const Row&)> wanted = [](const Row&) { return true; };
  // The line of a row refused before anything is read for it; empty when it may go on.
  std::function<std::string(const Row&)> refused = [](const Row&) { return std::string(); };
  // Read before the row's writes (the stamp check); a failure here ends the apply.
  std::function<Result<uint32_t>(const Row&)> weigh = [](const Row&) { return 0u; };
  // The row's writes given the weight, answering how much the row counts: a row failure skips
  // the row, any other ends the apply.
  std::function<Result<uint32_t>(const Row&, uint32_t)> write;
  // The line of a skipped row.
  std::function<std::string(const Row&, const AppError&)> skipped;
  // Follows each counted row once its writes stand.
  std::function<void(const Row&)> applied = [](const Row&) {};
};

// The row-by-row apply of a bundle in which some row fails: each row under a savepoint of its
// own, so that a row failure undoes only that row (a savepoint copies every page its row changes
// before the first change, which is why the staged merge below comes first).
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

  template <typename Row>
  Status rows(const std::vector<Row>& rows, const RowRules<Row>& rules) {
    for (const Row& row : rows) {
      if (!rules.wanted(row)) continue;
      pause_before_row(conn_);
      QN_CHECK(savepoint_.exec());
      QN_TRY(Done done, attempt(row, rules));
      if (done.failed) QN_CHECK(undo_.exec());
      QN_CHECK(release_.exec());
      if (done.failed) {
        write_line(rules.skipped(row, *done.failed));
        continue;
      }
      count_ += done.counted;
      if (!done.line.empty()) write_line(done.line);
      if (done.counted > 0) rules.applied(row);
    }
    return {};
  }

 private:
  // What one row came to.
  struct Done {
    uint32_t counted = 0;
    std::string line;                // a refused row's
    std::optional<AppError> failed;  // a row failure
  };

  template <typename Row>
  Result<Done> attempt(const Row& row, const RowRules<Row>& rules) {
    Done done;
    done.line = rules.refused(row);
    if (!done.line.empty()) return done;
    QN_TRY(uint32_t weight, rules.weigh(row));
    Result<uint32_t> wrote = rules.write(row, weight);
    if (!wrote.ok()) {
      if (!is_row_failure(wrote.error())) return std::move(wrote).error();
      done.failed = std::move(wrote).error();
      return done;
    }
    done.counted = *wrote;
    return done;
  }

  const db::Connection& conn_;
  db::Statement savepoint_, release_, undo_;
  uint32_t count_ = 0;
};

bool is_blank(const std::string& s) { return utf8::trim(s, utf8::is_white_space).empty(); }

std::string row_line(std::string_view table, const std::string& id, const AppError& e) {
  return "sync bundle: skipped " + std::string(table) + " row " + id + ": " + e.text();
}

std::string translation_line(const TagTranslationBundleRow& r, const AppError& e) {
  // A key past the bounds is named by its start, as the error names it.
  return "sync bundle: skipped translation " + tag_extraction::tag_name(r.tag_en) + "/" +
         r.language + ": " + e.text();
}

// The store's own text of a time, as CURRENT_TIMESTAMP writes it.
Status check_stamp(std::string_view field, std::string_view value) {
  constexpr std::string_view FORM = "0000-00-00 00:00:00";
  bool ok = value.size() == FORM.size();
  for (size_t i = 0; ok && i < FORM.size(); ++i) {
    ok = FORM[i] == '0' ? value[i] >= '0' && value[i] <= '9' : value[i] == FORM[i];
  }
  auto two = [&](size_t at) { return (value[at] - '0') * 10 + (value[at + 1] - '0'); };
  ok = ok && two(5) >= 1 && two(5) <= 12 && two(8) >= 1 && two(8) <= 31 && two(11) <= 23 &&
       two(14) <= 59 && two(17) <= 59;
  if (ok) return {};
  return AppError::invalid_input(std::string(field) +
                                 " must be a UTC time \"YYYY-MM-DD HH:MM:SS\", got \"" +
                                 std::string(value) + "\"");
}

// The image's own folder under `folder`: one file name after "<folder>/<id>/", so that no row
// names a file another row's delete would take with it.
Status check_own_folder(std::string_view folder, const std::string& id, const std::string& path) {
  QN_CHECK(storage::require_stored_path_in(folder, path));
  const std::string own = std::string(folder) + "/" + id + "/";
  if (!path.starts_with(own) || path.find('/', own.size()) != std::string::npos) {
    return AppError::invalid_path("not a stored path under " + own + ": " + path);
  }
  return {};
}

// The stamps of the time fields (JSON name, value).
Status check_stamps(std::initializer_list<std::pair<std::string_view, const std::string*>> stamps) {
  for (const auto& [field, value] : stamps) {
    if (value) QN_CHECK(check_stamp(field, *value));
  }
  return {};
}

// A row that keeps when it was made, last edited and last changed on its device.
template <typename Row>
Status check_edited_stamps(const Row& r) {
  return check_stamps({{"createdAt", &r.created_at},
                       {"updatedAt", &r.updated_at},
                       {"localUpdatedAt", &r.local_updated_at}});
}

// The rules of a table keyed by id: counted when the row is newer than the stored one and its
// upsert succeeds. `safe` gates a row before anything is read for it.
template <typename Store, typename Row>
RowRules<Row> keyed(const db::Connection& conn, std::string_view table,
                    std::function<bool(const Row&)> safe = {}) {
  RowRules<Row> rules;
  rules.refused = [table, safe](const Row& r) {
    if (safe && !safe(r)) {
      return "sync bundle: skipped a " + std::string(table) + " row with an unsafe value (" + r.id +
             ")";
    }
    Status checked = check_synced_row(r);
    if (!checked.ok()) return row_line(table, r.id, checked.error());
    return std::string();
  };
  rules.weigh = [&conn, table](const Row& r) -> Result<uint32_t> {
    QN_TRY(bool newer, should_apply(conn, table, r.id, r.local_updated_at));
    return newer ? 1u : 0u;
  };
  rules.write = [&conn](const Row& r, uint32_t weight) -> Result<uint32_t> {
    QN_CHECK(Store::upsert_from_sync(conn, r));
    return weight;
  };
  rules.skipped = [table](const Row& r, const AppError& e) { return row_line(table, r.id, e); };
  return rules;
}

// The rules of every table, in bundle order.
struct TableRules {
  RowRules<Persona> personas;
  RowRules<SourceImage> images;
  RowRules<PromptChunk> chunks;
  RowRules<PersonaSourceImageMapping> mappings;
  RowRules<TemplateFolder> folders;
  RowRules<PromptTemplate> templates;
  RowRules<TagTranslationBundleRow> translations;
};

TableRules rules_of(const db::Connection& conn) {
  TableRules t;
  t.personas = keyed<PersonaRepository, Persona>(conn, "personas");
  t.images = keyed<SourceImageRepository, SourceImage>(
      conn, "source_images", [](const SourceImage& r) { return check_image_paths(r).ok(); });
  t.chunks = keyed<PromptChunkRepository, PromptChunk>(conn, "prompt_chunks");
  t.mappings = keyed<PersonaSourceImageMappingRepository, PersonaSourceImageMapping>(
      conn, "persona_source_image_mappings");
  // The folder rule only gates: the name is stored as it came.
  t.folders = keyed<TemplateFolderRepository, TemplateFolder>(
      conn, "template_folders", [](const TemplateFolder& r) {
        return validate_folder_name(r.name).ok() && r.parent_id != r.id;
      });
  t.templates = keyed<PromptTemplateRepository, PromptTemplate>(conn, "prompt_templates");

  auto& translations = t.translations;
  translations.wanted = [](const TagTranslationBundleRow& r) {
    return !is_blank(r.tag_en) && !is_blank(r.language);
  };
  // No stamp check: the statement's own condition weighs sources as well as stamps, and its
  // answer is the count.
  translations.write = [&conn](const TagTranslationBundleRow& r, uint32_t) {
    return TagTranslationRepository::upsert_from_sync(conn, r);
  };
  translations.refused = [](const TagTranslationBundleRow& r) {
    Status checked = check_synced_row(r);
    return checked.ok() ? std::string() : translation_line(r, checked.error());
  };
  translations.skipped = translation_line;
  return t;
}

Status apply_rows(Apply& a, const db::Connection& conn, const SyncBundleRows& rows) {
  TableRules t = rules_of(conn);
  QN_CHECK(a.rows(rows.personas, t.personas));
  QN_CHECK(a.rows(rows.source_images, t.images));
  // Suspending the triggers changes the schema, which every pooled connection then reads
  // again: not for a bundle without chunks.
  if (!rows.prompt_chunks.empty()) {
    QN_TRY(auto full_text, PromptChunkRepository::FullTextDeferral::begin(conn));
    t.chunks.applied = [&](const PromptChunk& r) { full_text.note_changed(r.id); };
    QN_CHECK(a.rows(rows.prompt_chunks, t.chunks));
    QN_CHECK(full_text.finish());
  }
  QN_CHECK(a.rows(rows.persona_source_image_mappings, t.mappings));
  QN_CHECK(a.rows(rows.template_folders, t.folders));
  QN_CHECK(a.rows(rows.prompt_templates, t.templates));
  return a.rows(rows.tag_translations, t.translations);
}

// ---------------------------------------------------------------------------------------------
// The staged merge: every row checked and its values made (tag rows included) into tables of
// the applying connection's own, without any lock on the library; then one short write
// transaction merges each table in one statement, as the row-by-row upserts would, against the
// rows as they stand then.

// The staged table of each table, by bundle order.
constexpr std::string_view STAGED[] = {"synced_personas",         "synced_source_images",
                                       "synced_prompt_chunks",    "synced_mappings",
                                       "synced_template_folders", "synced_prompt_templates",
                                       "synced_tag_translations", "synced_chunk_tags"};
constexpr std::string_view STAGED_TAGS = STAGED[7];

struct Staged {
  std::vector<std::string> lines;  // of the rows the checks refused, in bundle order
  bool by_row = false;             // a row's values could not be made: the bundle goes row by row
};

// Stages the rows the checks let through.
template <typename Store, typename Row>
Status stage_rows(const db::Connection& conn, std::string_view name, const std::vector<Row>& rows,
                  const RowRules<Row>& rules, Staged& staged) {
  QN_CHECK(db::create_staged_table(conn, name, Store::SYNCED_COLUMNS));
  QN_TRY(auto insert, conn.prepare(db::staged_insert_sql(name, Store::SYNCED_COLUMNS)));
  for (const Row& row : rows) {
    if (!rules.wanted(row)) continue;
    pause_before_row(conn);
    std::string line = rules.refused(row);
    if (!line.empty()) {
      staged.lines.push_back(std::move(line));
      continue;
    }
    Status bound = Store::bind_synced(insert, row);
    if (!bound.ok()) {
      if (!is_row_failure(bound.error())) return bound.error();
      staged.by_row = true;
      return {};
    }
    QN_CHECK(insert.exec());
  }
  return {};
}

Status stage_bundle(const db::Connection& conn, const SyncBundleRows& rows, Staged& staged) {
  TableRules t = rules_of(conn);
  QN_CHECK(stage_rows<PersonaRepository>(conn, STAGED[0], rows.personas, t.personas, staged));
  QN_CHECK(
      stage_rows<SourceImageRepository>(conn, STAGED[1], rows.source_images, t.images, staged));
  QN_CHECK(
      stage_rows<PromptChunkRepository>(conn, STAGED[2], rows.prompt_chunks, t.chunks, staged));
  QN_CHECK(PromptChunkRepository::stage_synced_tags(conn, STAGED[2], STAGED_TAGS));
  QN_CHECK(stage_rows<PersonaSourceImageMappingRepository>(
      conn, STAGED[3], rows.persona_source_image_mappings, t.mappings, staged));
  QN_CHECK(stage_rows<TemplateFolderRepository>(conn, STAGED[4], rows.template_folders, t.folders,
                                                staged));
  QN_CHECK(stage_rows<PromptTemplateRepository>(conn, STAGED[5], rows.prompt_templates, t.templates,
                                                staged));
  return stage_rows<TagTranslationRepository>(conn, STAGED[6], rows.tag_translations,
                                              t.translations, staged);
}

// Drops the staged tables when the apply is done, whatever its outcome.
struct StagedTables {
  const db::Connection& conn;
  explicit StagedTables(const db::Connection& c) : conn(c) {}
  StagedTables(const StagedTables&) = delete;
  StagedTables& operator=(const StagedTables&) = delete;
  ~StagedTables() {
    for (std::string_view name : STAGED) {
      db::exec_best_effort(conn, "DROP TABLE IF EXISTS temp." + std::string(name));
    }
  }
};

// One table's merge: one statement over its staged rows; answers how many it took over.
template <typename Store>
Result<uint32_t> merge_table(const db::Connection& conn, std::string_view table,
                             std::string_view staged) {
  pause_before_merge(conn, table);
  QN_CHECK(conn.exec(Store::merge_synced_sql(db::staged_rows_sql(staged, Store::SYNCED_COLUMNS))));
  return db::changed_rows(conn);
}

Result<uint32_t> merge_bundle(const db::Connection& conn, bool has_chunks) {
  uint32_t count = 0;
  QN_TRY(uint32_t personas, merge_table<PersonaRepository>(conn, "personas", STAGED[0]));
  QN_TRY(uint32_t images, merge_table<SourceImageRepository>(conn, "source_images", STAGED[1]));
  count += personas + images;
  if (has_chunks) {
    QN_TRY(auto full_text, PromptChunkRepository::FullTextDeferral::begin(conn));
    pause_before_merge(conn, "prompt_chunks");
    QN_TRY(auto merged, PromptChunkRepository::merge_staged(conn, STAGED[2], STAGED_TAGS));
    for (const auto& id : merged.written) full_text.note_changed(id);
    QN_CHECK(full_text.finish());
    count += merged.changed;
  }
  QN_TRY(uint32_t mappings, merge_table<PersonaSourceImageMappingRepository>(
                                conn, "persona_source_image_mappings", STAGED[3]));
  QN_TRY(uint32_t folders,
         merge_table<TemplateFolderRepository>(conn, "template_folders", STAGED[4]));
  QN_TRY(uint32_t templates,
         merge_table<PromptTemplateRepository>(conn, "prompt_templates", STAGED[5]));
  QN_TRY(uint32_t translations,
         merge_table<TagTranslationRepository>(conn, "tag_translations", STAGED[6]));
  return count + mappings + folders + templates + translations;
}

// A merge of chunks leaves the tag-aggregate index to be built again: built here, on the
// apply's thread, rather than by the window's next tag read on the command thread. A failure is
// left to that read.
void refresh_tag_index(const db::Connection& conn, const SyncBundleRows& rows) {
  if (!rows.prompt_chunks.empty()) (void)tag_index::refresh(conn);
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
  test_hooks::reach(APPLY_START_POINT);
  std::lock_guard lk(g_apply_mu);
  // A negative size counts KiB.
  ScopedPragma cache(conn, "cache_size", std::to_string(-APPLY_CACHE_KIB));

  // Staged without a lock on the library: its own transaction writes only the connection's
  // temporary tables, kept in a temporary file (a whole library's rows and tag rows would
  // double the call's memory).
  ScopedPragma staged_store(conn, "temp_store", "FILE");
  std::optional<StagedTables> tables(std::in_place, conn);
  Staged staged;
  {
    QN_TRY(auto tx, db::Transaction::begin(conn, db::Transaction::Mode::Deferred));
    QN_CHECK(stage_bundle(conn, rows, staged));
    QN_CHECK(tx.commit());
  }
  // The merge holds the write lock until its one commit: writes from the pool wait it out
  // rather than fail on the busy time-out.
  db::LongWrite long_write;
  if (!staged.by_row) {
    Result<uint32_t> merged = db::run_in_transaction(
        conn, [&] { return merge_bundle(conn, !rows.prompt_chunks.empty()); });
    if (merged.ok()) {
      for (const auto& line : staged.lines) write_line(line);
      tables.reset();
      refresh_tag_index(conn, rows);
      return merged;
    }
    if (!is_row_failure(merged.error())) return merged;
  }
  // Some row fails: the bundle again, row by row, each row under a savepoint so that only the
  // failing rows are left out. Each row runs the same few statements: prepare each once. A
  // savepoint copies every page its row changes to a sub-journal first; with the temporary
  // store in memory that is a copy, not a write to a temporary file per page (the setting
  // drops temporary tables, so the staged ones go first).
  tables.reset();
  ScopedPragma temp_store(conn, "temp_store", "MEMORY");
  db::KeptStatements kept(conn);
  Apply apply(conn);
  Result<uint32_t> applied = db::run_in_transaction(conn, [&]() -> Result<uint32_t> {
    QN_CHECK(apply.open());
    QN_CHECK(apply_rows(apply, conn, rows));
    return apply.count();
  });
  if (applied.ok()) refresh_tag_index(conn, rows);
  return applied;
}

Status check_image_paths(const SourceImage& row) {
  QN_CHECK(storage::join_relative_storage_path(row.image_local_path));
  if (row.thumbnail_local_path) {
    QN_CHECK(storage::join_relative_storage_path(*row.thumbnail_local_path));
  }
  return {};
}

Status check_synced_row(const Persona& r) { return check_edited_stamps(r); }

Status check_synced_row(const SourceImage& r) {
  QN_CHECK(check_image_paths(r));
  QN_CHECK(check_own_folder(storage::IMAGES_DIR, r.id, r.image_local_path));
  if (r.thumbnail_local_path) {
    QN_CHECK(check_own_folder(storage::THUMBNAILS_DIR, r.id, *r.thumbnail_local_path));
  }
  return check_stamps({{"createdAt", &r.created_at}, {"localUpdatedAt", &r.local_updated_at}});
}

Status check_synced_row(const PromptChunk& r) {
  // The same bounds as a local write: a row past them is skipped and the stored chunk stays.
  if (auto problem = tag_extraction::chunk_text_problem(r.text_en)) {
    return AppError::invalid_input(std::move(*problem));
  }
  return check_stamps({{"createdAt", &r.created_at}, {"localUpdatedAt", &r.local_updated_at}});
}

Status check_synced_row(const PersonaSourceImageMapping& r) {
  return check_stamps({{"localUpdatedAt", &r.local_updated_at}});
}

Status check_synced_row(const TemplateFolder& r) { return check_edited_stamps(r); }

Status check_synced_row(const PromptTemplate& r) { return check_edited_stamps(r); }

Status check_synced_row(const TagTranslationBundleRow& r) {
  // The same bounds as a local save: a row past them is skipped and the stored one stays.
  QN_CHECK(TagTranslationRepository::check_bounds(r.tag_en, r.translated_text, r.previous_text));
  return check_stamps({{"createdAt", &r.created_at},
                       {"updatedAt", r.updated_at ? &*r.updated_at : nullptr},
                       {"localUpdatedAt", &r.local_updated_at}});
}

}  // namespace qn::sync_bundle

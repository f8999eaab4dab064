// Applying another device's metadata bundle: every row of its seven tables merged into the
// local database in one transaction, the newest change winning, through the stores' synced
// upserts.
//
// A row whose values a check or a constraint refuses (check_synced_row, an unsafe stored path, a
// folder name the folder rule refuses, a chunk whose image this device lacks, a read-back that
// finds nothing) is skipped with one line on standard error, and only its own writes are undone.
// Anything else the database reports (locked, busy, I/O, a full disk, an interrupt) fails the whole
// call and nothing of the bundle stays: a bundle answered as applied never silently lost rows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/source_image.h"
#include "models/sync_local.h"

namespace qn::sync_bundle {

// Whether a row with `incoming` as its local_updated_at would be taken over: true when the
// table has no row with `id`, else when `incoming` sorts strictly after the stored stamp (byte
// order, as SQLite compares text; a stored number counts as its text). `table` is one of the six
// synced tables keyed by id. A failing query is a Database error.
Result<bool> should_apply(const db::Connection& conn, std::string_view table, const std::string& id,
                          const std::string& incoming);

// Merges the bundle in one write transaction (tables in bundle order, each list in its order)
// and answers how many rows it took over. Applies in this process run one at a time.
// The rows are checked and staged first, without a lock on the library; the write transaction
// then merges each table in one statement against the rows as they stand at that moment, so a
// write that lands meanwhile is weighed as any stored row. Only a bundle in which some row
// fails is merged row by row, holding the write lock for longer.
Result<uint32_t> apply_sync_bundle(const db::Connection& conn, const SyncBundleRows& rows);

// A synced image row may name only plain relative storage paths: the image path, then the
// thumbnail path when there is one; the first failure is that path's InvalidPath error.
Status check_image_paths(const SourceImage& row);

// What a row from another device must be before anything of it is stored, through the
// single-row merges and the bundle alike: the rows come from another device or a damaged drive.
// An image row's paths pass check_image_paths, then lie in its own id's folders
// ("images/<id>/<name>", "thumbnails/<id>/<name>"; InvalidPath "not a stored path under
// <folder>/<id>/: <path>"), so that deleting it never takes another image's files.
// Every stamp is the store's own text of a UTC time, "YYYY-MM-DD HH:MM:SS" as the database
// writes it (InvalidInput: <field> must be a UTC time "YYYY-MM-DD HH:MM:SS", got "<value>"):
// any other text would be kept as a number by the columns' numeric affinity, and would no
// longer compare as a time. The first failure answers.
Status check_synced_row(const Persona& row);
Status check_synced_row(const SourceImage& row);
Status check_synced_row(const PromptChunk& row);
Status check_synced_row(const PersonaSourceImageMapping& row);
Status check_synced_row(const TemplateFolder& row);
Status check_synced_row(const PromptTemplate& row);
Status check_synced_row(const TagTranslationBundleRow& row);

// Test point reached on the applying thread before each row is staged and before each row of a
// row-by-row merge, with the applying connection (db::Connection), so a test can act between
// rows (write from elsewhere, fail the connection, stop the process).
inline constexpr std::string_view ROW_POINT = "sync_bundle.row";
// Test point reached as an apply begins, before it waits for an apply already running.
inline constexpr std::string_view APPLY_START_POINT = "sync_bundle.apply_start";
// Test point reached inside the merge's write transaction before each table's merge.
struct MergeStep {
  const db::Connection& conn;
  std::string_view table;
};
inline constexpr std::string_view MERGE_POINT = "sync_bundle.merge";

}  // namespace qn::sync_bundle

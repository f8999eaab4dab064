// Prompt chunks: one aspect of a source image put into words, as a comma-separated list of
// English tags. The store is the only writer of a chunk's tag rows, which always follow the
// tag rule over a live chunk's text; a soft-deleted chunk (a tombstone) has no tag rows and
// keeps its full-text row. Rows leave the table only with their image.
//
// Every operation runs on the caller's connection and opens no transaction of its own: the
// caller decides what is atomic. Every local write stamps local_updated_at with the current
// UTC time; a merge from sync keeps the incoming stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/prompt_chunk.h"

namespace qn {

class PromptChunkRepository {
 public:
  // A new live chunk with a fresh id and its tag rows. An image id with no image row fails on
  // the foreign key; a soft-deleted image takes the chunk.
  static Result<PromptChunk> create(const db::Connection& conn, const std::string& source_image_id,
                                    const NewPromptChunk& input);

  // What a save of an analysis writes: soft-deletes the image's live chunks, then creates these
  // in order, as create() would.
  static Status replace_image_chunks(const db::Connection& conn, const std::string& source_image_id,
                                     const std::vector<NewPromptChunk>& chunks);

  // Replaces a live chunk's text and tag rows. A missing or soft-deleted chunk fails with
  // NotFound "prompt_chunk <id> not found after update" and nothing is written.
  static Result<PromptChunk> update(const db::Connection& conn, const std::string& id,
                                    const std::string& text_en);

  // Rewrites the chunk's tag rows from the text by the tag rule.
  static Status replace_tags(const db::Connection& conn, const std::string& chunk_id,
                             std::string_view text_en);

  // Marks the chunk deleted and drops its tag rows; an unknown id changes nothing, and a
  // tombstone is stamped again.
  static Status soft_delete(const db::Connection& conn, const std::string& id);

  // Soft-deletes the image's live chunks; its tombstones keep their stamps.
  static Status soft_delete_by_source_image(const db::Connection& conn,
                                            const std::string& source_image_id);

  // The merge of a re-analysis: each update in order must name a live chunk of this image
  // (else NotFound "prompt_chunk <id> not found on source image <image id>", earlier updates
  // staying on the connection), then every new chunk is created.
  static Status append(const db::Connection& conn, const std::string& source_image_id,
                       const std::vector<PromptChunkTextUpdate>& updates,
                       const std::vector<NewPromptChunk>& creates);

  // The live chunk, or none.
  static Result<std::optional<PromptChunk>> get(const db::Connection& conn, const std::string& id);

  // Live chunks of the image, oldest first (a save's chunks in the order they were given).
  static Result<std::vector<PromptChunk>> list_by_source_image(const db::Connection& conn,
                                                               const std::string& source_image_id);

  // Live chunks of the live images attached to the persona, by image age, then chunk age.
  static Result<std::vector<PromptChunk>> list_by_persona(const db::Connection& conn,
                                                          const std::string& persona_id);

  // Every live chunk, newest first.
  static Result<std::vector<PromptChunk>> list_all(const db::Connection& conn);

  // Chunks stamped after `since` (text order; "" gives all), tombstones included, the demo
  // image's left out; oldest change first.
  static Result<std::vector<PromptChunk>> list_dirty_since(const db::Connection& conn,
                                                           const std::string& since);

  // Merges one synced row, newest stamp wins (a tie keeps the stored row); the local
  // created_at stays. Answers the stored row after the merge, tombstone or not.
  static Result<PromptChunk> upsert_from_sync(const db::Connection& conn, const PromptChunk& row);

  // The merge of many synced rows at once, as upsert_from_sync merges them one by one (the
  // bundle apply). `staged` is a staged table (db::create_staged_table) holding each row's
  // values as bind_synced binds them, in order. stage_synced_tags, run before the merge and
  // outside any write, stages into `staged_tags` the tag rows of each live staged row that is
  // newer than its stored chunk (or has none), the ones the merge will most likely write.
  // merge_staged answers how many rows the merge changed, and the chunks it wrote, whose tag
  // rows then follow their stored text (a written row whose tags were not staged, as when the
  // stored stamp went back meanwhile, has them made then).
  static constexpr int SYNCED_COLUMNS = 8;
  static Status bind_synced(db::Statement& stmt, const PromptChunk& row);
  static Status stage_synced_tags(const db::Connection& conn, std::string_view staged,
                                  std::string_view staged_tags);
  struct StagedMerge {
    uint32_t changed = 0;
    std::vector<std::string> written;
  };
  static Result<StagedMerge> merge_staged(const db::Connection& conn, std::string_view staged,
                                          std::string_view staged_tags);

  // Full-text rows written after a run of merges instead of one by one: each full-text write
  // made inside a savepoint flushes the index's pending terms, so a bundle of chunks merged
  // row by row cost several times their plain insert. While a deferral lives, the chunk
  // table's insert and update triggers are dropped on the caller's connection, inside the
  // caller's transaction (a rollback brings them back, and no other connection sees them
  // gone); `note_changed` names each chunk a merge changed, and `finish` rewrites those
  // chunks' full-text rows and puts the triggers back exactly as they were.
  class FullTextDeferral {
   public:
    static Result<FullTextDeferral> begin(const db::Connection& conn);
    void note_changed(const std::string& chunk_id) { changed_.push_back(chunk_id); }
    Status finish();

   private:
    explicit FullTextDeferral(const db::Connection& conn) : conn_(&conn) {}
    const db::Connection* conn_;
    std::vector<std::string> trigger_sql_;
    std::vector<std::string> changed_;
  };
};

}  // namespace qn

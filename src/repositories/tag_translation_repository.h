// Tag translations: one row per tag key and target language, with the source that wrote
// it, a one-level backup of the text a manual edit replaced, and the sync stamps. A live
// manual edit is never overwritten by an automatic translation, nor a live "cloud" row by
// the dictionary or the background model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/tag_translation.h"

namespace qn {

class TagTranslationRepository {
 public:
  // Refuses (InvalidInput) a row past a tag's bound: its key, its text and its backup are each
  // held to the length of one tag. The saves and the synced merge check with it before writing.
  static Status check_bounds(std::string_view tag_en, std::string_view translated_text,
                             const std::optional<std::string>& previous_text = std::nullopt);

  // Saves one translation unless the stored live row outranks its source, and answers the
  // row as stored (the earlier one when it was kept); a row past the bounds is refused.
  static Result<TagTranslation> save(const db::Connection& conn,
                                     const NewTagTranslation& translation);

  // The live rows of `language` among `tags`, in no particular order; tags without a live
  // row are left out.
  static Result<std::vector<TagTranslation>> get_cached(const db::Connection& conn,
                                                        const std::vector<std::string>& tags,
                                                        const std::string& language);

  // Tombstones the non-manual live rows of `language` that are blank or written in a script
  // the language does not use; answers how many it tombstoned.
  static Result<uint32_t> purge_invalid(const db::Connection& conn, const std::string& language);

  // Swaps a live manual row's text with its backup; false when there was nothing to restore.
  static Result<bool> revert_manual(const db::Connection& conn, const std::string& tag_en,
                                    const std::string& language);

  // Makes the live row a tombstone (the tag is untranslated again); no live row is no error.
  static Status delete_one(const db::Connection& conn, const std::string& tag_en,
                           const std::string& language);

  // Removes every row of every language for good, tombstones included.
  static Status delete_all(const db::Connection& conn);

  // Every row changed after `since`, tombstones included, oldest change first.
  static Result<std::vector<TagTranslationBundleRow>> list_dirty_since(const db::Connection& conn,
                                                                       const std::string& since);

  // Merges a row from another device, stored as it came, and answers the rows changed (0 or
  // 1). A new key is inserted. An existing row is overwritten when either side is a tombstone
  // and the incoming change is newer; between live rows, when the incoming source ranks higher
  // (manual, then cloud, then the rest) unless the stored row is a newer revert away from
  // exactly the incoming text, when the ranks are equal and the incoming change is newer, or
  // when the incoming row is a newer revert of exactly the stored manual text.
  static Result<uint32_t> upsert_from_sync(const db::Connection& conn,
                                           const TagTranslationBundleRow& row);
  // The synced merge as one statement whose rows are `rows`: a one-row VALUES list, or a SELECT
  // of SYNCED_COLUMNS values in bind_synced's order (the bundle apply merges its staged rows so,
  // in one statement). bind_synced binds a row's values as ?1 to ?SYNCED_COLUMNS.
  static constexpr int SYNCED_COLUMNS = 10;
  static Status bind_synced(db::Statement& stmt, const TagTranslationBundleRow& row);
  static std::string merge_synced_sql(std::string_view rows);
};

}  // namespace qn

// The reads over the tag index: the tag aggregates of the chunk store and the translation
// store's backlog and status list. Each answers what its plain statements (library/reference/:
// tag_aggregate_statements.h, tag_translation_statements.h) give, and runs them instead for a
// library holding values the index does not model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/prompt_chunk.h"
#include "models/tag_translation.h"

namespace qn::tag_index {

// Tag aggregates over the live chunks, all of the library or only the chunks of images the
// persona has a live mapping to. A tag's display casing and category are those of its first
// live chunk in the whole library (earliest created_at, then the chunk inserted first) in
// every scope. Rows come by count descending, then tag key in byte order.

// Every tag with the number of chunks in scope carrying it.
Result<std::vector<TagCatalogEntry>> get_tag_catalog(const db::Connection& conn,
                                                     const std::optional<std::string>& persona_id);

// The persona's tag cloud as the page counts it over list_by_persona: one entry per key
// with the chunks carrying it, in the casing and category of its first chunk in that list
// (the scope's own, not the library's); by count descending, then by casing as the page
// orders texts (UTF-16 code units).
Result<std::vector<TagCatalogEntry>> get_persona_tag_frequencies(const db::Connection& conn,
                                                                 const std::string& persona_id);

// The tags found on the images in scope that carry tag_key (matched exactly), with the
// number of those images carrying each (every live chunk of such an image counts) and that
// number as a whole percent of theirs; at most `limit` rows, the tag itself never among them.
Result<std::vector<CooccurringTagEntry>> get_cooccurring_tags(
    const db::Connection& conn, const std::string& tag_key,
    const std::optional<std::string>& persona_id, uint32_t limit);

// The catalogue with the first and last created_at of the chunks in scope carrying each tag
// and the names of the live personas mapped to their images (case-insensitive order, then
// exact order; a name once).
Result<std::vector<TagInsightsExportRow>> get_tag_insights_export(
    const db::Connection& conn, const std::optional<std::string>& persona_id);

// Up to `limit` tag keys on live chunks that have no non-blank live translation in
// `language`, newest chunk first, and how many such keys there are; `exclude` keys count
// in neither.
Result<UntranslatedTagBacklog> get_untranslated_backlog(const db::Connection& conn,
                                                        const std::string& language,
                                                        const std::vector<std::string>& exclude,
                                                        uint32_t limit);

// One page of every tag on live chunks with its translation status: the `processing`
// keys first, then untranslated tags, then translated ones by their last change. `search`
// matches the tag key or the translation. An offset past the end answers the last page.
Result<TagTranslationStatusPage> list_translation_status(const db::Connection& conn,
                                                         const std::string& language,
                                                         const std::string& search,
                                                         const std::vector<std::string>& processing,
                                                         uint32_t offset, uint32_t limit);

}  // namespace qn::tag_index

// The translation status list and the untranslated backlog as plain statements: one grouping
// of every tag row joined to its chunk, then a join with the language's live translations.
// They define what the store's in-memory reads over the tag-aggregate index must equal row for
// row; the store runs them itself for a library holding values the index does not model, and
// tests and benchmarks hold the store against them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/tag_translation.h"

namespace qn::tag_translation_statements {

// The first row of the page at `offset`: the offset itself, or the start of the last page when
// the list ended before it (it may have shrunk under the reader), so the rows shown and the
// range "from–to of total" never disagree.
uint64_t page_start(uint64_t total, uint32_t offset, uint32_t limit);

// The search text as the status list matches it: trimmed, lower-cased with the full Unicode
// mapping; empty when nothing is left.
std::string search_needle(const std::string& search);

Result<TagTranslationStatusPage> status_page(const db::Connection& conn,
                                             const std::string& language, const std::string& search,
                                             const std::vector<std::string>& processing,
                                             uint32_t offset, uint32_t limit);

Result<UntranslatedTagBacklog> untranslated_backlog(const db::Connection& conn,
                                                    const std::string& language,
                                                    const std::vector<std::string>& exclude,
                                                    uint32_t limit);

}  // namespace qn::tag_translation_statements

// The tag aggregates as plain statements over chunk_tags joined to prompt_chunks: the
// definition that the store's indexed reads must equal row for row. The store runs them for a
// library holding values its index does not model (see LiveTags::in_store_form); benchmarks
// time them as the reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/prompt_chunk.h"

namespace qn::tag_aggregate_statements {

Result<std::vector<TagCatalogEntry>> tag_catalog(const db::Connection& conn,
                                                 const std::optional<std::string>& persona_id);

Result<std::vector<CooccurringTagEntry>> cooccurring_tags(
    const db::Connection& conn, const std::string& tag_key,
    const std::optional<std::string>& persona_id, uint32_t limit);

Result<std::vector<TagInsightsExportRow>> tag_insights_export(
    const db::Connection& conn, const std::optional<std::string>& persona_id);

// The tag cloud of a persona as the page counts it over the persona's chunk list
// (PromptChunkRepository::list_by_persona): each chunk's tags by the tag rule, one entry per
// key counting the chunks, with the casing and category of the key's first chunk in that
// list; in the order of sort_in_page_order.
Result<std::vector<TagCatalogEntry>> persona_tag_frequencies(const db::Connection& conn,
                                                             const std::string& persona_id);

// By count descending, then by tag_en as the page compares texts (UTF-16 code units).
void sort_in_page_order(std::vector<TagCatalogEntry>& rows);

// count as a whole percent of total, halves away from zero; total is not zero.
int32_t whole_percent(int64_t count, int64_t total);

}  // namespace qn::tag_aggregate_statements

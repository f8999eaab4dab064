// The tag aggregates of the chunk store over the tag index.
#include "library/tag_index/reads.h"

#include <sqlite3.h>

#include <algorithm>

#include "base/test_hooks.h"
#include "library/reference/tag_aggregate_statements.h"
#include "library/tag_index/detail/index.h"

namespace qn::tag_index {

namespace {

namespace statements = tag_aggregate_statements;

// The images of the index whose ids a statement of the persona (?1) gives, each once, in the
// statement's order.
Result<std::vector<uint32_t>> images_of(const db::Connection& conn, const LiveTags::Index& ix,
                                        const char* sql, const std::string& persona_id) {
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(stmt.bind(1, persona_id));
  std::vector<uint32_t> out;
  std::vector<bool> taken(ix.image_count());
  for (;;) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    sqlite3_stmt* s = stmt.raw();
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT) continue;  // never equal to a text id
    auto it = ix.image_by_id.find(column_view(s, 0));
    if (it == ix.image_by_id.end() || taken[it->second]) continue;
    taken[it->second] = true;
    out.push_back(it->second);
  }
  return out;
}

// Images of the index that the persona has a live mapping to.
Result<std::vector<uint32_t>> persona_images(const db::Connection& conn, const LiveTags::Index& ix,
                                             const std::string& persona_id) {
  return images_of(conn, ix,
                   "SELECT source_image_id FROM persona_source_image_mappings psim WHERE "
                   "psim.persona_id = ?1 AND psim.is_deleted = 0",
                   persona_id);
}

// The images in scope: the persona's, or every image with live chunks.
Result<std::vector<uint32_t>> scope_images(const db::Connection& conn, const LiveTags::Index& ix,
                                           const std::optional<std::string>& persona_id) {
  if (persona_id) return persona_images(conn, ix, *persona_id);
  std::vector<uint32_t> all(ix.image_count());
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

// Every tag slot with a non-zero count, by count descending, then key: the key order is walked
// once and each tag dropped into its count's place, which at 100k images (some 165k tags) costs a
// fraction of a comparison sort. nullopt when a counted slot is not in the key order.
std::optional<std::vector<uint32_t>> laid_out_by_count(const LiveTags& live,
                                                       const std::vector<uint32_t>& counts) {
  uint32_t top = 0;
  size_t listed = 0;
  for (uint32_t t : live.order()) {
    if (!counts[t]) continue;
    top = std::max(top, counts[t]);
    ++listed;
  }
  const auto counted = static_cast<size_t>(
      std::count_if(counts.begin(), counts.end(), [](uint32_t n) { return n != 0; }));
  if (counted != listed) return std::nullopt;
  // Where each count's run begins, the highest count first.
  std::vector<uint32_t> start(size_t{top} + 2);
  for (uint32_t t : live.order()) {
    if (counts[t]) ++start[top - counts[t] + 1];
  }
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<uint32_t> ids(listed);
  for (uint32_t t : live.order()) {
    if (counts[t]) ids[start[top - counts[t]]++] = t;
  }
  return ids;
}

// Tag slots with a non-zero count, by count descending, then key.
std::vector<uint32_t> by_count(const LiveTags& live, const std::vector<uint32_t>& counts,
                               size_t limit = SIZE_MAX) {
  if (limit == SIZE_MAX) {
    if (auto ids = laid_out_by_count(live, counts)) return std::move(*ids);
  }
  std::vector<uint32_t> ids;
  for (uint32_t t = 0; t < counts.size(); ++t) {
    if (counts[t]) ids.push_back(t);
  }
  auto before = [&](uint32_t a, uint32_t b) {
    return counts[a] != counts[b] ? counts[a] > counts[b] : live.key_rank(a) < live.key_rank(b);
  };
  if (limit < ids.size()) {
    std::partial_sort(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(limit), ids.end(), before);
    ids.resize(limit);
  } else {
    std::sort(ids.begin(), ids.end(), before);
  }
  return ids;
}

// The database's NOCASE order: ASCII letters folded, then bytes, then length.
int compare_nocase(std::string_view a, std::string_view b) {
  auto fold = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return static_cast<unsigned char>(u >= 'A' && u <= 'Z' ? u + 32 : u);
  };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(a[i]);
    const unsigned char y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Names of the live personas mapped to each image, as ids ranked in the export's name order,
// and the names by rank. nullopt when a name is stored as something other than text.
struct PersonaNames {
  std::vector<std::vector<uint32_t>> by_image;
  std::vector<std::string> by_rank;
};
Result<std::optional<PersonaNames>> persona_names(const db::Connection& conn,
                                                  const LiveTags::Index& ix) {
  QN_TRY(auto stmt, conn.prepare("SELECT DISTINCT m.source_image_id, p.name FROM "
                                 "persona_source_image_mappings m JOIN personas p ON p.id = "
                                 "m.persona_id AND COALESCE(p.is_deleted, 0) = 0 WHERE "
                                 "m.is_deleted = 0"));
  PersonaNames out;
  out.by_image.resize(ix.image_count());
  KeyIndex name_ids;
  std::vector<std::string> names;
  auto name_at = [&](uint32_t pos) -> std::string_view { return names[pos]; };
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (image, name id)
  for (;;) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    sqlite3_stmt* s = stmt.raw();
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT) continue;
    auto it = ix.image_by_id.find(column_view(s, 0));
    if (it == ix.image_by_id.end()) continue;
    if (sqlite3_column_type(s, 1) != SQLITE_TEXT) return std::optional<PersonaNames>();
    std::string_view name = column_view(s, 1);
    uint32_t id = intern(name_ids, name, names, name_at, [&] { return std::string(name); });
    pairs.emplace_back(it->second, id);
  }
  std::vector<uint32_t> order(names.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = compare_nocase(names[a], names[b]);
    return c != 0 ? c < 0 : names[a] < names[b];
  });
  std::vector<uint32_t> rank(names.size());
  for (uint32_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = r;
    out.by_rank.push_back(names[order[r]]);
  }
  for (auto [image, id] : pairs) out.by_image[image].push_back(rank[id]);
  return std::optional<PersonaNames>(std::move(out));
}

}  // namespace

Result<std::vector<TagCatalogEntry>> get_tag_catalog(const db::Connection& conn,
                                                     const std::optional<std::string>& persona_id) {
  QN_TRY(auto live, live_tags(conn));
  if (!live->in_store_form()) return statements::tag_catalog(conn, persona_id);
  const LiveTags::Index& ix = live->index();
  std::vector<uint32_t> counts(ix.tag_count());
  if (persona_id) {
    QN_TRY(auto images, persona_images(conn, ix, *persona_id));
    for (uint32_t image : images)
      ix.for_each_chunk_tag(image, [&](uint32_t, uint32_t t) { ++counts[t]; });
  } else {
    for (uint32_t t = 0; t < counts.size(); ++t) counts[t] = ix.tags[t].chunk_count;
  }
  test_hooks::reach(READ_POINT);
  const std::vector<uint32_t> listed = by_count(*live, counts);
  std::vector<TagCatalogEntry> out;
  out.reserve(listed.size());
  for (uint32_t t : listed) {
    const auto& tag = ix.tags[t];
    out.push_back({tag.tag_key, tag.tag_en, tag.category, static_cast<int32_t>(counts[t])});
  }
  return out;
}

Result<std::vector<TagCatalogEntry>> get_persona_tag_frequencies(const db::Connection& conn,
                                                                 const std::string& persona_id) {
  QN_TRY(auto live, live_tags(conn));
  if (!live->in_store_form()) return statements::persona_tag_frequencies(conn, persona_id);
  const LiveTags::Index& ix = live->index();
  // The persona's live images in the order of its chunk list; an image's chunks are in order
  // in the index.
  QN_TRY(auto images,
         images_of(conn, ix,
                   "SELECT si.id FROM source_images si JOIN persona_source_image_mappings psim ON "
                   "psim.source_image_id = si.id WHERE psim.persona_id = ?1 AND psim.is_deleted "
                   "= 0 AND si.is_deleted = 0 ORDER BY si.created_at ASC, si.rowid ASC",
                   persona_id));
  std::vector<uint32_t> counts(ix.tag_count());
  std::vector<uint32_t> casing(ix.tag_count());
  std::vector<uint32_t> category(ix.tag_count());
  std::vector<uint32_t> met;  // tags in order of their first chunk
  for (uint32_t image : images) {
    for (uint32_t c : ix.image_chunks[image]) {
      for (const auto& [t, tag_casing, at] : ix.chunks[c].tags()) {
        if (counts[t]++ > 0) continue;
        casing[t] = tag_casing;
        category[t] = ix.chunks[c].category;
        met.push_back(t);
      }
    }
  }
  test_hooks::reach(READ_POINT);
  std::vector<TagCatalogEntry> out;
  out.reserve(met.size());
  for (uint32_t t : met) {
    out.push_back({ix.tags[t].tag_key, ix.casings[casing[t]], ix.categories[category[t]],
                   static_cast<int32_t>(counts[t])});
  }
  statements::sort_in_page_order(out);
  return out;
}

Result<std::vector<CooccurringTagEntry>> get_cooccurring_tags(
    const db::Connection& conn, const std::string& tag_key,
    const std::optional<std::string>& persona_id, uint32_t limit) {
  QN_TRY(auto live, live_tags(conn));
  if (!live->in_store_form()) {
    return statements::cooccurring_tags(conn, tag_key, persona_id, limit);
  }
  const LiveTags::Index& ix = live->index();
  std::vector<CooccurringTagEntry> out;
  const LiveTag* found = live->find(tag_key);
  if (!found) return out;
  const auto selected_tag = static_cast<uint32_t>(found - live->slots().data());

  std::vector<uint32_t> counts;
  if (persona_id) {
    QN_TRY(auto images, persona_images(conn, ix, *persona_id));
    std::vector<bool> in_scope(ix.image_count());
    for (uint32_t image : images) in_scope[image] = true;
    counts = ix.count_cooccurring(selected_tag, &in_scope);
  } else {
    counts = ix.cooccurring(selected_tag);
  }
  const int64_t total = counts[selected_tag];
  if (total == 0) return out;
  counts[selected_tag] = 0;
  test_hooks::reach(READ_POINT);
  for (uint32_t t : by_count(*live, counts, limit)) {
    const auto& tag = ix.tags[t];
    out.push_back({tag.tag_key, tag.tag_en, tag.category, static_cast<int32_t>(counts[t]),
                   statements::whole_percent(counts[t], total)});
  }
  return out;
}

Result<std::vector<TagInsightsExportRow>> get_tag_insights_export(
    const db::Connection& conn, const std::optional<std::string>& persona_id) {
  QN_TRY(auto live, live_tags(conn));
  if (!live->in_store_form()) return statements::tag_insights_export(conn, persona_id);
  const LiveTags::Index& ix = live->index();
  QN_TRY(auto names, persona_names(conn, ix));
  if (!names) return statements::tag_insights_export(conn, persona_id);
  QN_TRY(auto images, scope_images(conn, ix, persona_id));

  std::vector<uint32_t> counts(ix.tag_count());
  std::vector<uint32_t> first(ix.tag_count(), UINT32_MAX);
  std::vector<uint32_t> last(ix.tag_count(), 0);
  std::vector<uint32_t> counted_for(ix.tag_count(), UINT32_MAX);
  std::vector<std::vector<uint32_t>> tag_names(ix.tag_count());
  for (uint32_t image : images) {
    const auto& image_names = names->by_image[image];
    ix.for_each_chunk_tag(image, [&](uint32_t chunk, uint32_t t) {
      ++counts[t];
      first[t] = std::min(first[t], ix.chunks[chunk].time);
      last[t] = std::max(last[t], ix.chunks[chunk].time);
      if (image_names.empty() || counted_for[t] == image) return;
      counted_for[t] = image;
      tag_names[t].insert(tag_names[t].end(), image_names.begin(), image_names.end());
    });
  }
  test_hooks::reach(READ_POINT);
  std::vector<TagInsightsExportRow> out;
  for (uint32_t t : by_count(*live, counts)) {
    const auto& tag = ix.tags[t];
    TagInsightsExportRow row{tag.tag_key,
                             tag.tag_en,
                             tag.category,
                             static_cast<int32_t>(counts[t]),
                             live->time(first[t]).bytes,
                             live->time(last[t]).bytes,
                             {}};
    auto& ranks = tag_names[t];
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    for (uint32_t r : ranks) row.persona_names.push_back(names->by_rank[r]);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace qn::tag_index

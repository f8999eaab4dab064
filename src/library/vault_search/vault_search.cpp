// The vault search: one page of the filtered vault over the in-memory view of the live images
// (vault_view.h) and the tag index, or over the statements when those cannot answer exactly.
//
// The answers are those of one count and one page query over the whole filter. What differs
// is the work: the tag and text filters, which join many chunks, are turned into sets of image
// ids once (chunk_filters.h). A set of few images is then named in the statement, which counts and
// pages in SQL alone; otherwise one ordered pass over the images left by the cheap conditions
// (liveness, scope, subject type) tests the sets, counts the matches and keeps the page after the
// cursor.

#include "library/vault_search/vault_search.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "base/encoding.h"
#include "base/utf8.h"
#include "db/statements.h"
#include "library/tag_index/tag_index.h"
#include "library/vault_search/detail/chunk_filters.h"
#include "library/vault_search/vault_view.h"
#include "repositories/source_image_repository.h"

namespace qn::vault_search {

namespace {

uint32_t effective_limit(uint32_t limit) { return limit == 0 ? 1 : std::min<uint32_t>(limit, 200); }

// A cursor's time that the database would read as a number: the column's numeric affinity
// then compares it as one, which the view's byte order does not model.
bool may_read_as_number(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || std::strchr(" .+-eE\t\n\v\f\r", c) != nullptr;
  });
}

// LIKE over ASCII letters in either case, for a pattern that is the needle between two "%"
// with nothing acting as a wildcard.
bool contains_ascii_nocase(std::string_view hay, std::string_view needle) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != hay.end();
}

// The search over the in-memory view of the live images: the count is a pass over flags and
// the page a walk from the cursor, and only the page's rows are read. None when the view
// cannot answer exactly as the statements would; the caller then runs them.
Result<std::optional<VaultSearchPage>> search_in_view(const db::Connection& conn,
                                                      const VaultSearchInput& input,
                                                      const std::optional<std::string>& query) {
  using None = std::optional<VaultSearchPage>;
  if (conn.in_transaction()) return None();
  if (query &&
      (query->size() > 1000 || query->find('\0') != std::string::npos || !utf8::is_valid(*query))) {
    return None();
  }
  // The chunk filters come from the tag-aggregate index by its own image numbers when it
  // models the library's values, else as image ids; the index is taken before the view.
  std::shared_ptr<const tag_index::LiveTags> live;
  std::optional<ChunkFilters> chunks;
  if (!input.tags.empty() || query) {
    QN_TRY(live, tag_index::live_tags(conn));
    if (!live->in_store_form()) {
      live.reset();
      QN_TRY(chunks, chunk_filters(conn, input, query));
    }
  }
  std::optional<std::pair<std::string, std::string>> after;
  if (input.cursor) {
    QN_TRY(after, read_vault_cursor(*input.cursor));
    if (may_read_as_number(after->first)) return None();
  }

  QN_TRY(auto view, vault_view::current(conn));
  if (!view) return None();
  std::vector<uint8_t> tagged;
  std::vector<uint8_t> phrased;
  QN_CHECK(flag_view_slots(conn, input, query, live, chunks, *view, tagged, phrased));
  uint32_t persona = vault_view::NONE;
  if (input.persona_id) persona = view->find_persona(*input.persona_id);
  const bool inbox = !input.persona_id && input.unmapped_only;
  std::vector<uint8_t> subjects;
  bool unclassified = false;
  for (const auto& type : input.subject_types) {
    if (type == UNCLASSIFIED) {
      unclassified = true;
      continue;
    }
    const uint32_t n = view->find_subject(type);
    if (n == vault_view::NONE) continue;
    if (n >= subjects.size()) subjects.resize(n + 1, 0);
    subjects[n] = 1;
  }

  auto matches = [&](uint32_t slot) {
    const vault_view::Image& im = view->image(slot);
    if (input.persona_id) {
      if (std::find(im.personas.begin(), im.personas.end(), persona) == im.personas.end()) {
        return false;
      }
    } else if (inbox && !im.personas.empty()) {
      return false;
    }
    if (!input.subject_types.empty()) {
      const bool ok = im.subject == vault_view::NONE
                          ? unclassified
                          : im.subject < subjects.size() && subjects[im.subject];
      if (!ok) return false;
    }
    if (!input.tags.empty() && !tagged[slot]) return false;
    if (query && !phrased[slot] && !(im.has_name && contains_ascii_nocase(im.name, *query))) {
      return false;
    }
    return true;
  };
  // Rows after the cursor: (created_at, id) below the cursor's, in byte order.
  auto below_cursor = [&](uint32_t slot) {
    const vault_view::Image& im = view->image(slot);
    return im.created_at != after->first ? im.created_at < after->first : im.id < after->second;
  };

  const auto& order = view->order();
  size_t start = 0;
  if (after) {
    start = static_cast<size_t>(
        std::partition_point(order.begin(), order.end(),
                             [&](uint32_t slot) { return !below_cursor(slot); }) -
        order.begin());
  }
  const uint32_t limit = effective_limit(input.limit);
  uint64_t total = 0;
  std::vector<uint32_t> page_slots;
  for (size_t i = 0; i < order.size(); ++i) {
    if (!matches(order[i])) continue;
    ++total;
    if (i >= start && page_slots.size() <= limit) page_slots.push_back(order[i]);
  }

  VaultSearchPage page;
  page.total_count = static_cast<uint32_t>(total);
  if (!page_slots.empty()) {
    QN_TRY(auto stmt, conn.prepare("SELECT " + SourceImageRepository::qualified_columns() +
                                   ", si.rowid FROM source_images si WHERE si.rowid IN (" +
                                   placeholders(page_slots.size()) + ")"));
    for (size_t i = 0; i < page_slots.size(); ++i) {
      QN_CHECK(stmt.bind(static_cast<int>(i) + 1, view->image(page_slots[i]).rowid));
    }
    std::unordered_map<int64_t, SourceImage> rows;
    QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
      QN_TRY(SourceImage item, SourceImageRepository::map_row(row));
      QN_TRY(int64_t rowid, row.i64(14));
      rows.emplace(rowid, std::move(item));
      return {};
    }));
    for (uint32_t slot : page_slots) {
      const vault_view::Image& im = view->image(slot);
      auto it = rows.find(im.rowid);
      // A write committed since the view was brought up to date: the statements answer.
      if (it == rows.end() || it->second.id != im.id || it->second.created_at != im.created_at ||
          it->second.is_deleted) {
        return None();
      }
      page.items.push_back(std::move(it->second));
    }
  }
  if (page.items.size() > limit) {
    page.items.resize(limit);
    page.next_cursor = vault_cursor(page.items.back());
  }
  view.reset();
  // The page's tags from the chunk index when one is kept: the same lists as the statement,
  // without a read of the page's chunk and tag rows.
  if (!live && !page.items.empty()) {
    QN_TRY(live, tag_index::kept_live_tags(conn));
  }
  if (live && live->in_store_form()) {
    for (const auto& item : page.items) {
      std::vector<std::string> tags;
      live->append_image_tags(item.id, tags);
      if (!tags.empty()) page.tags_by_image_id[item.id] = std::move(tags);
    }
    return std::optional(std::move(page));
  }
  live.reset();
  QN_TRY(page.tags_by_image_id, tags_by_image_ids(conn, page.items));
  return std::optional(std::move(page));
}

}  // namespace

Result<VaultSearchPage> search_paginated(const db::Connection& conn,
                                         const VaultSearchInput& input) {
  // The conditions tested image by image, with their values in order.
  std::string where = "si.is_deleted = 0";
  std::vector<std::string> values;
  if (input.persona_id) {
    where +=
        " AND EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE "
        "psim.source_image_id = si.id AND psim.persona_id = ? AND psim.is_deleted = 0)";
    values.push_back(*input.persona_id);
  } else if (input.unmapped_only) {
    where +=
        " AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE "
        "psim.source_image_id = si.id AND psim.is_deleted = 0)";
  }
  if (!input.subject_types.empty()) {
    std::string parts;
    for (const auto& type : input.subject_types) {
      if (!parts.empty()) parts += " OR ";
      if (type == UNCLASSIFIED) {
        parts += "si.subject_type IS NULL";
      } else {
        parts += "si.subject_type = ?";
        values.push_back(type);
      }
    }
    where += " AND (" + parts + ")";
  }
  std::optional<std::string> query;
  if (input.query) {
    std::string_view q = utf8::trim(*input.query, utf8::is_white_space);
    if (!q.empty()) query = std::string(q);
  }
  {
    QN_TRY(auto answered, search_in_view(conn, input, query));
    if (answered) return std::move(*answered);
  }

  std::optional<ChunkFilters> chunks;
  if (!input.tags.empty() || query) {
    QN_TRY(chunks, chunk_filters(conn, input, query));
  }
  // A filter whose images are few is named in SQL; the others are tested in the pass.
  constexpr size_t FEW = 500;
  bool tags_in_pass = !input.tags.empty();
  bool text_in_pass = query.has_value();
  if (tags_in_pass) {
    if (auto few = chunks->few_tagged(FEW)) {
      where += " AND si.id IN (" + placeholders(few->size()) + ")";
      values.insert(values.end(), few->begin(), few->end());
      tags_in_pass = false;
    }
  }
  if (text_in_pass) {
    if (auto few = chunks->few_phrased(FEW)) {
      where += " AND (si.id IN (" + placeholders(few->size()) + ") OR si.original_name LIKE ?" +
               db::LIKE_ESCAPE + ")";
      values.insert(values.end(), few->begin(), few->end());
      values.push_back(db::like_contains_pattern(*query));
      text_in_pass = false;
    }
  }
  const bool counted_here = tags_in_pass || text_in_pass;

  // Without filters left for the pass, the store counts and pages in SQL alone.
  VaultSearchPage page;
  if (!counted_here) {
    QN_TRY(int64_t total,
           count_of(conn, "SELECT COUNT(*) FROM source_images si WHERE " + where, values));
    page.total_count = static_cast<uint32_t>(total);
  }

  // The cursor's bound and the name match are computed by SQL beside each row, so that they
  // compare exactly as the single statement would.
  std::string flags;
  std::vector<std::string> flag_values;
  if (input.cursor) {
    QN_TRY(auto after, read_vault_cursor(*input.cursor));
    flags += ", (si.created_at < ? OR (si.created_at = ? AND si.id < ?))";
    flag_values.insert(flag_values.end(), {after.first, after.first, std::move(after.second)});
  } else {
    flags += ", 1";
  }
  if (text_in_pass) {
    flags += std::string(", si.original_name LIKE ?") + db::LIKE_ESCAPE;
    flag_values.push_back(db::like_contains_pattern(*query));
  } else {
    flags += ", 0";
  }
  const uint32_t limit = effective_limit(input.limit);
  std::string sql = "SELECT " + SourceImageRepository::qualified_columns() + flags +
                    " FROM source_images si WHERE " + where;
  if (!counted_here && input.cursor) {
    sql += " AND (si.created_at < ? OR (si.created_at = ? AND si.id < ?))";
  }
  sql += " ORDER BY si.created_at DESC, si.id DESC";
  if (!counted_here) sql += " LIMIT " + std::to_string(limit + 1);
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(bind_texts(stmt, flag_values));
  QN_CHECK(bind_texts(stmt, values, static_cast<int>(flag_values.size()) + 1));
  if (!counted_here && input.cursor) {
    QN_CHECK(bind_texts(stmt, {flag_values[0], flag_values[1], flag_values[2]},
                        static_cast<int>(flag_values.size() + values.size()) + 1));
  }

  uint64_t total = 0;
  QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
    if (counted_here) {
      auto id = text_value(row, 0);
      if (tags_in_pass && !(id && chunks->tagged(*id))) return {};
      if (text_in_pass && !(id && chunks->phrased(*id))) {
        // Only the name can match now; LIKE on a missing name is NULL, which matches nothing.
        if (row.is_null(15)) return {};
        QN_TRY(int64_t named, row.i64(15));
        if (named == 0) return {};
      }
      ++total;
    }
    if (page.items.size() > limit || row.is_null(14)) return {};
    QN_TRY(int64_t after_cursor, row.i64(14));
    if (after_cursor == 0) return {};
    QN_TRY(SourceImage item, SourceImageRepository::map_row(row));
    page.items.push_back(std::move(item));
    return {};
  }));
  if (counted_here) page.total_count = static_cast<uint32_t>(total);
  if (page.items.size() > limit) {
    page.items.resize(limit);
    page.next_cursor = vault_cursor(page.items.back());
  }
  QN_TRY(page.tags_by_image_id, tags_by_image_ids(conn, page.items));
  return page;
}

namespace {

void append_cursor_part(std::string& out, std::string_view part) {
  for (char ch : part) {
    if (ch == '%') {
      out += "%25";
    } else if (ch == '|') {
      out += "%7C";
    } else {
      out += ch;
    }
  }
}

}  // namespace

std::string vault_cursor(const SourceImage& item) {
  std::string out;
  append_cursor_part(out, item.created_at);
  out += '|';
  append_cursor_part(out, item.id);
  return out;
}

Result<std::pair<std::string, std::string>> read_vault_cursor(const std::string& cursor) {
  const size_t bar = cursor.find('|');
  if (bar == std::string::npos) {
    return AppError::invalid_input("malformed vault search cursor: " + cursor);
  }
  return std::pair(encoding::percent_decode_lenient(std::string_view(cursor).substr(0, bar)),
                   encoding::percent_decode_lenient(std::string_view(cursor).substr(bar + 1)));
}

Result<std::map<std::string, std::vector<std::string>>> tags_by_image_ids(
    const db::Connection& conn, const std::vector<SourceImage>& items) {
  std::map<std::string, std::vector<std::string>> out;
  if (items.empty()) return out;
  QN_TRY(auto stmt, conn.prepare("SELECT pc.source_image_id, ct.tag_key, ct.tag_en FROM "
                                 "prompt_chunks pc INNER JOIN chunk_tags ct ON ct.chunk_id = "
                                 "pc.id WHERE pc.is_deleted = 0 AND pc.source_image_id IN (" +
                                 placeholders(items.size()) + ") ORDER BY pc.created_at ASC"));
  for (size_t i = 0; i < items.size(); ++i) {
    QN_CHECK(stmt.bind(static_cast<int>(i) + 1, items[i].id));
  }
  std::set<std::pair<std::string, std::string>> seen;
  QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
    QN_TRY(std::string image, row.text(0));
    QN_TRY(std::string key, row.text(1));
    if (!seen.emplace(image, std::move(key)).second) return {};
    QN_TRY(std::string text, row.text(2));
    out[image].push_back(std::move(text));
    return {};
  }));
  return out;
}

}  // namespace qn::vault_search

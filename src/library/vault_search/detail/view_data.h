// The vault view's layout: its image slots, the live mappings, the interned personas and
// subject types, the kept phrases, and the in-place changes that place each row as it is read
// (at a build, or after a commit). Internal to library/vault_search.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/utf8.h"
#include "library/vault_search/vault_view.h"

namespace qn::vault_view {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextMap = std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>>;

inline std::string_view column_text(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, col))};
}

inline bool is_text(sqlite3_stmt* s, int col) { return sqlite3_column_type(s, col) == SQLITE_TEXT; }

// "is_deleted = 0" as the database compares: only a number equal to zero.
inline bool zero(sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(s, col) == 0;
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, col) == 0.0;
    default:
      return false;
  }
}

// A name the view can match as LIKE does: text the database reads character by character
// the way the view reads bytes.
inline bool plain_text(std::string_view s) {
  return s.find('\0') == std::string_view::npos && utf8::is_valid(s);
}

inline std::string db_path(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return file ? file : "";
}

inline constexpr const char* IMAGE_COLUMNS =
    "id, created_at, is_deleted, subject_type, original_name";
inline constexpr const char* MAPPING_COLUMNS = "id, persona_id, source_image_id, is_deleted";

struct View::Data {
  std::string path;
  bool wal = false;

  std::vector<Image> images;
  TextMap image_by_id;
  std::unordered_map<int64_t, uint32_t> image_by_rowid;
  std::vector<uint32_t> order;
  bool ordered = true;  // false while a build appends

  struct Mapping {
    uint32_t image, persona;
    std::string id;
    bool has_id;
  };
  std::unordered_map<int64_t, Mapping> mappings;  // live ones, by rowid
  std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>> mapping_by_id;
  std::unordered_map<uint64_t, int64_t> mapping_by_pair;  // (image, persona) -> rowid

  TextMap persona_by_id;
  TextMap subject_by_type;

  // Rows of either table holding what the view does not model; while any is there the
  // search runs its statements.
  std::unordered_set<int64_t> odd_images, odd_mappings;

  int64_t max_image_row = 0, max_mapping_row = 0;
  int64_t schema_version = 0;  // a dropped or rebuilt table reports no rows: read afresh

  // slots_for's numbers, filled by readers under their shared hold of the view.
  mutable std::mutex numbers_mu;
  mutable const void* numbers_owner = nullptr;
  mutable uint64_t numbers_generation = 0;
  mutable std::vector<uint32_t> numbers;

  // Kept full-text phrases, most recently used last. `rows` holds each matching full-text
  // rowid, sorted, with its chunk's image slot (NONE while the chunk is not live); `live`
  // counts per slot the live matching chunks.
  struct Phrase {
    std::string phrase;
    std::vector<std::pair<int64_t, uint32_t>> rows;
    std::vector<uint32_t> live;

    void count(uint32_t slot, int delta) {
      if (slot == NONE) return;
      if (slot >= live.size()) live.resize(slot + 1, 0);
      live[slot] += delta;
    }
    // The row at `rowid` now matches with this slot, or (`matches` false) no longer matches.
    void set(int64_t rowid, bool matches, uint32_t slot) {
      auto at = std::lower_bound(rows.begin(), rows.end(), std::pair<int64_t, uint32_t>(rowid, 0));
      const bool had = at != rows.end() && at->first == rowid;
      if (had) count(at->second, -1);
      if (!matches) {
        if (had) rows.erase(at);
        return;
      }
      count(slot, 1);
      if (had) {
        at->second = slot;
      } else {
        rows.insert(at, {rowid, slot});
      }
    }
    bool has(int64_t rowid) const {
      return std::binary_search(rows.begin(), rows.end(), std::pair<int64_t, uint32_t>(rowid, 0),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
    }
  };
  mutable std::mutex phrases_mu;
  mutable std::vector<Phrase> phrases;

  bool usable() const { return wal && odd_images.empty() && odd_mappings.empty(); }

  static bool newer(const Image& a, const Image& b) {
    return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
  }
  std::vector<uint32_t>::iterator place_of(uint32_t slot) {
    return std::lower_bound(order.begin(), order.end(), slot,
                            [&](uint32_t a, uint32_t b) { return newer(images[a], images[b]); });
  }

  uint32_t image_slot(std::string_view id) {
    if (auto it = image_by_id.find(id); it != image_by_id.end()) return it->second;
    const auto slot = static_cast<uint32_t>(images.size());
    images.emplace_back().id = std::string(id);
    image_by_id.emplace(std::string(id), slot);
    return slot;
  }
  static uint32_t intern(TextMap& map, std::string_view text) {
    if (auto it = map.find(text); it != map.end()) return it->second;
    const auto n = static_cast<uint32_t>(map.size());
    map.emplace(std::string(text), n);
    return n;
  }

  void take_out_of_order(uint32_t slot) {
    Image& im = images[slot];
    if (!im.live) return;
    if (ordered) {
      auto at = place_of(slot);
      if (at != order.end() && *at == slot) order.erase(at);
    } else {
      order.erase(std::find(order.begin(), order.end(), slot));
    }
    im.live = false;
  }
  void clear_row(uint32_t slot) {
    take_out_of_order(slot);
    Image& im = images[slot];
    if (im.rowid != 0) image_by_rowid.erase(im.rowid);
    im.rowid = 0;
  }

  // The image row at `rowid` as the statement holds it (columns IMAGE_COLUMNS from `col`),
  // or gone when `s` is null.
  void place_image(int64_t rowid, sqlite3_stmt* s, int col) {
    odd_images.erase(rowid);
    if (auto it = image_by_rowid.find(rowid); it != image_by_rowid.end()) clear_row(it->second);
    if (!s) return;
    max_image_row = std::max(max_image_row, rowid);
    const bool id_text = is_text(s, col);
    // An id written again (a replaced row) leaves its old row behind.
    if (id_text) {
      if (auto it = image_by_id.find(column_text(s, col)); it != image_by_id.end()) {
        clear_row(it->second);
      }
    }
    if (!zero(s, col + 2)) {
      // A deleted row keeps a slot for its id, as chunks may still name it.
      if (id_text) image_slot(column_text(s, col));
      return;
    }
    const int subject_type = sqlite3_column_type(s, col + 3);
    const int name_type = sqlite3_column_type(s, col + 4);
    if (!id_text || !is_text(s, col + 1) ||
        (subject_type != SQLITE_NULL && subject_type != SQLITE_TEXT) ||
        (name_type != SQLITE_NULL &&
         (name_type != SQLITE_TEXT || !plain_text(column_text(s, col + 4))))) {
      odd_images.insert(rowid);
      return;
    }
    const uint32_t slot = image_slot(column_text(s, col));
    Image& im = images[slot];
    im.rowid = rowid;
    im.created_at.assign(column_text(s, col + 1));
    im.subject =
        subject_type == SQLITE_NULL ? NONE : intern(subject_by_type, column_text(s, col + 3));
    im.has_name = name_type == SQLITE_TEXT;
    if (im.has_name) {
      im.name.assign(column_text(s, col + 4));
    } else {
      im.name.clear();
    }
    im.live = true;
    image_by_rowid[rowid] = slot;
    if (ordered) {
      order.insert(place_of(slot), slot);
    } else {
      order.push_back(slot);
    }
  }

  static uint64_t pair_key(uint32_t image, uint32_t persona) {
    return (static_cast<uint64_t>(image) << 32) | persona;
  }
  void drop_mapping(int64_t rowid) {
    auto it = mappings.find(rowid);
    if (it == mappings.end()) return;
    const Mapping& m = it->second;
    auto& list = images[m.image].personas;
    if (auto at = std::find(list.begin(), list.end(), m.persona); at != list.end()) list.erase(at);
    mapping_by_pair.erase(pair_key(m.image, m.persona));
    if (m.has_id) mapping_by_id.erase(m.id);
    mappings.erase(it);
  }

  // The mapping row at `rowid` (columns MAPPING_COLUMNS from `col`), or gone when `s` is null.
  void place_mapping(int64_t rowid, sqlite3_stmt* s, int col) {
    odd_mappings.erase(rowid);
    drop_mapping(rowid);
    if (!s) return;
    max_mapping_row = std::max(max_mapping_row, rowid);
    const bool id_text = is_text(s, col);
    // A row written again over the same id or the same pair (a replaced row) leaves the old.
    if (id_text) {
      if (auto it = mapping_by_id.find(column_text(s, col)); it != mapping_by_id.end()) {
        drop_mapping(it->second);
      }
    }
    const bool live = zero(s, col + 3);
    if (!is_text(s, col + 1) || !is_text(s, col + 2)) {
      if (live) odd_mappings.insert(rowid);
      return;
    }
    const uint32_t persona = intern(persona_by_id, column_text(s, col + 1));
    const uint32_t image = image_slot(column_text(s, col + 2));
    if (auto it = mapping_by_pair.find(pair_key(image, persona)); it != mapping_by_pair.end()) {
      drop_mapping(it->second);
    }
    if (!live) return;
    Mapping m{image, persona, id_text ? std::string(column_text(s, col)) : std::string(), id_text};
    images[image].personas.push_back(persona);
    mapping_by_pair[pair_key(image, persona)] = rowid;
    if (id_text) mapping_by_id[m.id] = rowid;
    mappings.emplace(rowid, std::move(m));
  }

  void sort_order() {
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return newer(images[a], images[b]); });
    ordered = true;
  }
};

// ---- Following the writes (view_writes.cpp) ----

// Empties the queue of committed rows and queues, from now on, the commits on `path` alone:
// a build calls it before its read, so that what commits meanwhile is read back after.
void follow_commits_of(const std::string& path);
// Sets the change watch's listeners, once for the process.
void listen_for_commits();
// Brings the view up to date; false when it could not be followed and must be built.
Result<bool> follow(const db::Connection& conn, View::Data& d);

}  // namespace qn::vault_view

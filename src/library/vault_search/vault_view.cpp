#include "library/vault_search/vault_view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/utf8.h"
#include "db/change_watch.h"
#include "db/connection.h"
#include "db/transaction.h"

namespace qn::vault_view {

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextMap = std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>>;

std::string_view column_text(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, col))};
}

bool is_text(sqlite3_stmt* s, int col) { return sqlite3_column_type(s, col) == SQLITE_TEXT; }

// "is_deleted = 0" as the database compares: only a number equal to zero.
bool zero(sqlite3_stmt* s, int col) {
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
bool plain_text(std::string_view s) {
  return s.find('\0') == std::string_view::npos && utf8::is_valid(s);
}

std::string db_path(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return file ? file : "";
}

constexpr const char* IMAGE_COLUMNS = "id, created_at, is_deleted, subject_type, original_name";
constexpr const char* MAPPING_COLUMNS = "id, persona_id, source_image_id, is_deleted";

}  // namespace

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

View::View(std::unique_ptr<Data> data) : data_(std::move(data)) {}
View::~View() = default;
const std::vector<uint32_t>& View::order() const { return data_->order; }
const Image& View::image(uint32_t slot) const { return data_->images[slot]; }
size_t View::slot_count() const { return data_->images.size(); }
uint32_t View::find_image(std::string_view id) const {
  auto it = data_->image_by_id.find(id);
  return it == data_->image_by_id.end() ? NONE : it->second;
}
uint32_t View::find_persona(std::string_view id) const {
  auto it = data_->persona_by_id.find(id);
  return it == data_->persona_by_id.end() ? NONE : it->second;
}
uint32_t View::find_subject(std::string_view type) const {
  auto it = data_->subject_by_type.find(type);
  return it == data_->subject_by_type.end() ? NONE : it->second;
}

bool View::phrase_flags(const std::string& phrase, std::vector<uint8_t>& flags) const {
  std::lock_guard lk(data_->phrases_mu);
  auto& kept = data_->phrases;
  auto it = std::find_if(kept.begin(), kept.end(),
                         [&](const Data::Phrase& p) { return p.phrase == phrase; });
  if (it == kept.end()) return false;
  const size_t n = std::min(flags.size(), it->live.size());
  for (size_t slot = 0; slot < n; ++slot) {
    if (it->live[slot] > 0) flags[slot] = 1;
  }
  std::rotate(it, it + 1, kept.end());
  return true;
}

void View::keep_phrase(const std::string& phrase,
                       std::vector<std::pair<int64_t, uint32_t>> rows) const {
  constexpr size_t KEPT = 8;
  Data::Phrase p{phrase, std::move(rows), {}};
  std::sort(p.rows.begin(), p.rows.end());
  for (const auto& [rowid, slot] : p.rows) p.count(slot, 1);
  std::lock_guard lk(data_->phrases_mu);
  auto& kept = data_->phrases;
  std::erase_if(kept, [&](const Data::Phrase& k) { return k.phrase == phrase; });
  if (kept.size() >= KEPT) kept.erase(kept.begin());
  kept.push_back(std::move(p));
}

std::vector<uint32_t> View::slots_for(
    const void* owner, uint64_t generation, uint32_t count,
    const std::function<const std::string&(uint32_t)>& id_of) const {
  const Data& d = *data_;
  std::lock_guard lk(d.numbers_mu);
  if (d.numbers_owner != owner || d.numbers_generation != generation) {
    d.numbers.clear();
    d.numbers_owner = owner;
    d.numbers_generation = generation;
  }
  if (d.numbers.size() < count) d.numbers.resize(count, NONE);
  for (uint32_t n = 0; n < count; ++n) {
    if (d.numbers[n] == NONE) d.numbers[n] = find_image(id_of(n));
  }
  return std::vector<uint32_t>(d.numbers.begin(), d.numbers.begin() + count);
}

namespace {

using Data = View::Data;
using db::change_watch::Change;
using db::change_watch::Table;

// Committed changes not yet read back, for the database the view stands for.
struct Queue {
  std::mutex mu;
  std::string path;
  std::vector<Change> changes;
  bool overflow = false;
  // Chunk and full-text rows, for the kept phrases.
  std::vector<Change> chunk_changes;
  bool chunk_overflow = false;
};
// Never destroyed, as are the lock and the view below: a build on a detached thread may still
// run while the process exits.
Queue& g_queue = *new Queue;
constexpr size_t MOST_QUEUED = 200'000;

// Queues one commit's rows for the view's database; too many, and the next search starts over.
void enqueue(sqlite3* db, std::vector<Change> Queue::*list, bool Queue::*overflowed,
             const std::vector<Change>& changes, bool overflow) {
  const std::string path = db_path(db);
  std::lock_guard lk(g_queue.mu);
  if (path != g_queue.path) return;
  auto& queued = g_queue.*list;
  if (overflow || queued.size() + changes.size() > MOST_QUEUED) {
    g_queue.*overflowed = true;
    queued.clear();
    return;
  }
  queued.insert(queued.end(), changes.begin(), changes.end());
}

void on_committed(sqlite3* db, const std::vector<Change>& changes, bool overflow) {
  enqueue(db, &Queue::changes, &Queue::overflow, changes, overflow);
}

void on_chunks_committed(sqlite3* db, const std::vector<Change>& changes, bool overflow) {
  enqueue(db, &Queue::chunk_changes, &Queue::chunk_overflow, changes, overflow);
}

std::shared_mutex& g_mu = *new std::shared_mutex;
std::shared_ptr<View>& g_view = *new std::shared_ptr<View>;
bool g_building = false;  // a thread is building the view (under g_mu)
std::atomic<uint64_t> g_builds{0};

Result<std::unique_ptr<Data>> build(const db::Connection& conn, const std::string& path) {
  {
    std::lock_guard lk(g_queue.mu);
    g_queue.path = path;
    g_queue.changes.clear();
    g_queue.overflow = false;
    g_queue.chunk_changes.clear();
    g_queue.chunk_overflow = false;
  }
  auto d = std::make_unique<Data>();
  d->path = path;
  {
    QN_TRY(auto stmt, conn.prepare("PRAGMA journal_mode"));
    QN_TRY(bool row, stmt.step());
    d->wal = row && column_text(stmt.raw(), 0) == "wal";
  }
  QN_TRY(auto tx, db::Transaction::begin(conn, db::Transaction::Mode::Deferred));
  QN_TRY(d->schema_version, conn.query_i64("PRAGMA schema_version"));
  d->ordered = false;
  {
    QN_TRY(auto stmt,
           conn.prepare(std::string("SELECT rowid, ") + IMAGE_COLUMNS + " FROM source_images"));
    for (;;) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      d->place_image(sqlite3_column_int64(stmt.raw(), 0), stmt.raw(), 1);
    }
  }
  {
    QN_TRY(auto stmt, conn.prepare(std::string("SELECT rowid, ") + MAPPING_COLUMNS +
                                   " FROM persona_source_image_mappings"));
    for (;;) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      d->place_mapping(sqlite3_column_int64(stmt.raw(), 0), stmt.raw(), 1);
    }
  }
  QN_CHECK(tx.commit());
  d->sort_order();
  g_builds.fetch_add(1);
  return d;
}

// Moves the kept phrases by the chunk writes queued since: each written full-text row is
// tested against each phrase again (the full-text index itself decides, restricted to those
// rowids), and each written chunk row read again for its image and liveness. A phrase that
// cannot be followed is dropped; the next search asks the full-text index for it afresh.
Status follow_phrases(const db::Connection& conn, Data& d) {
  std::vector<Change> changes;
  bool overflow;
  {
    std::lock_guard lk(g_queue.mu);
    changes.swap(g_queue.chunk_changes);
    overflow = g_queue.chunk_overflow;
    g_queue.chunk_overflow = false;
  }
  std::lock_guard lk(d.phrases_mu);
  if (d.phrases.empty() || (changes.empty() && !overflow)) return {};
  if (overflow) {
    d.phrases.clear();
    return {};
  }
  std::vector<int64_t> rows;
  std::vector<int64_t> texts;
  for (const Change& c : changes) (c.table == Table::ChunkTexts ? texts : rows).push_back(c.rowid);
  for (auto* list : {&rows, &texts}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  // A full-text row changes with its chunk row: read every rowid either names.
  std::vector<int64_t> all;
  std::set_union(rows.begin(), rows.end(), texts.begin(), texts.end(), std::back_inserter(all));
  std::vector<uint32_t> slot_of_row(all.size(), NONE);
  {
    QN_TRY(auto chunk, conn.prepare("SELECT source_image_id, is_deleted FROM prompt_chunks WHERE "
                                    "rowid = ?1"));
    for (size_t i = 0; i < all.size(); ++i) {
      chunk.reset();
      QN_CHECK(chunk.bind(1, all[i]));
      QN_TRY(bool found, chunk.step());
      if (!found || !zero(chunk.raw(), 1)) continue;
      // A live chunk naming its image by a value other than text: the statements answer.
      if (!is_text(chunk.raw(), 0)) {
        d.phrases.clear();
        return {};
      }
      slot_of_row[i] = d.image_slot(column_text(chunk.raw(), 0));
    }
  }
  auto slot_of = [&](int64_t rowid) {
    return slot_of_row[std::lower_bound(all.begin(), all.end(), rowid) - all.begin()];
  };
  QN_TRY(auto match, conn.prepare("SELECT rowid FROM prompt_chunks_fts WHERE prompt_chunks_fts "
                                  "MATCH ?1 AND rowid BETWEEN ?2 AND ?3"));
  std::vector<int64_t> matched;
  for (auto p = d.phrases.begin(); p != d.phrases.end();) {
    // Nearby rowids (a save's new chunks) are tested in one range.
    matched.clear();
    bool failed = false;
    for (size_t i = 0; i < texts.size() && !failed;) {
      size_t j = i;
      while (j + 1 < texts.size() && texts[j + 1] - texts[j] <= 64) ++j;
      match.reset();
      failed = !match.bind(1, p->phrase).ok() || !match.bind(2, texts[i]).ok() ||
               !match.bind(3, texts[j]).ok();
      while (!failed) {
        auto more = match.step();
        if (!more.ok()) failed = true;
        if (failed || !*more) break;
        matched.push_back(sqlite3_column_int64(match.raw(), 0));
      }
      i = j + 1;
    }
    if (failed) {
      p = d.phrases.erase(p);
      continue;
    }
    std::sort(matched.begin(), matched.end());
    for (int64_t rowid : texts) {
      p->set(rowid, std::binary_search(matched.begin(), matched.end(), rowid), slot_of(rowid));
    }
    for (int64_t rowid : rows) {
      if (!std::binary_search(texts.begin(), texts.end(), rowid) && p->has(rowid)) {
        p->set(rowid, true, slot_of(rowid));
      }
    }
    ++p;
  }
  return {};
}

// Reads back each queued row as it stands now. False when the queue asks for a rebuild.
Result<bool> drain(const db::Connection& conn, Data& d) {
  std::vector<Change> changes;
  {
    std::lock_guard lk(g_queue.mu);
    if (g_queue.overflow) return false;
    changes.swap(g_queue.changes);
  }
  if (changes.empty()) return true;
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.table != b.table ? a.table < b.table : a.rowid < b.rowid;
  });
  changes.erase(std::unique(changes.begin(), changes.end(),
                            [](const Change& a, const Change& b) {
                              return a.table == b.table && a.rowid == b.rowid;
                            }),
                changes.end());
  QN_TRY(auto image, conn.prepare(std::string("SELECT ") + IMAGE_COLUMNS +
                                  " FROM source_images WHERE rowid = ?1"));
  QN_TRY(auto mapping, conn.prepare(std::string("SELECT ") + MAPPING_COLUMNS +
                                    " FROM persona_source_image_mappings WHERE rowid = ?1"));
  // Rows past the highest the view had seen: a watched write among them raises that mark, so
  // rows an unwatched writer added beside them would pass the later check unseen. They are
  // counted against the table.
  const int64_t image_mark = d.max_image_row;
  const int64_t mapping_mark = d.max_mapping_row;
  int64_t images_past = 0;
  int64_t mappings_past = 0;
  for (const Change& c : changes) {
    db::Statement& stmt = c.table == Table::SourceImages ? image : mapping;
    stmt.reset();
    QN_CHECK(stmt.bind(1, c.rowid));
    QN_TRY(bool found, stmt.step());
    sqlite3_stmt* s = found ? stmt.raw() : nullptr;
    if (c.table == Table::SourceImages) {
      images_past += c.rowid > image_mark;
      d.place_image(c.rowid, s, 0);
    } else {
      mappings_past += c.rowid > mapping_mark;
      d.place_mapping(c.rowid, s, 0);
    }
  }
  if (images_past > 0) {
    QN_TRY(int64_t rows, conn.query_i64("SELECT count(*) FROM source_images WHERE rowid > " +
                                        std::to_string(image_mark)));
    if (rows > images_past) return false;
  }
  if (mappings_past > 0) {
    QN_TRY(int64_t rows,
           conn.query_i64("SELECT count(*) FROM persona_source_image_mappings WHERE rowid > " +
                          std::to_string(mapping_mark)));
    if (rows > mappings_past) return false;
  }
  return true;
}

// The highest rowids of both tables: a row the view has not seen, written by no watched
// connection or on a file replaced under the same path, shows here.
Result<std::pair<int64_t, int64_t>> newest_rows(const db::Connection& conn) {
  QN_TRY(auto stmt, conn.prepare("SELECT (SELECT ifnull(max(rowid), 0) FROM source_images), "
                                 "(SELECT ifnull(max(rowid), 0) FROM "
                                 "persona_source_image_mappings)"));
  QN_TRY(bool row, stmt.step());
  if (!row) return std::pair<int64_t, int64_t>{0, 0};
  return std::pair<int64_t, int64_t>(sqlite3_column_int64(stmt.raw(), 0),
                                     sqlite3_column_int64(stmt.raw(), 1));
}

// Brings the view up to date; false when it could not be followed and must be built.
Result<bool> follow(const db::Connection& conn, Data& d) {
  // A commit's report arrives just after it: wait a little for one before rebuilding.
  for (int attempt = 0; attempt < 5; ++attempt) {
    QN_TRY(bool drained, drain(conn, d));
    if (!drained) return false;
    QN_CHECK(follow_phrases(conn, d));
    QN_TRY(int64_t schema, conn.query_i64("PRAGMA schema_version"));
    if (schema != d.schema_version) return false;
    QN_TRY(auto newest, newest_rows(conn));
    if (newest.first == d.max_image_row && newest.second == d.max_mapping_row) return true;
    // A newest row gone (a hard delete, or another file at the same path): read afresh.
    if (newest.first < d.max_image_row || newest.second < d.max_mapping_row) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::once_flag g_listening;

}  // namespace

Result<std::shared_ptr<const View>> current(const db::Connection& conn) {
  if (conn.in_transaction()) return std::shared_ptr<const View>();
  const std::string path = db_path(conn.raw());
  if (path.empty()) return std::shared_ptr<const View>();
  std::call_once(g_listening, [] {
    db::change_watch::set_listener(&on_committed);
    db::change_watch::set_chunk_listener(&on_chunks_committed);
  });
  // The view is built outside the lock, so that searches beside the build answer from their
  // statements instead of waiting; the second round follows what committed meanwhile.
  for (int round = 0; round < 2; ++round) {
    {
      std::unique_lock lk(g_mu);
      bool fresh = g_view && g_view->data().path == path;
      if (fresh) {
        auto followed = follow(conn, g_view->data());
        if (!followed.ok()) {
          g_view.reset();
          return std::move(followed).error();
        }
        fresh = *followed;
      }
      if (fresh) break;
      g_view.reset();
      if (g_building) return std::shared_ptr<const View>();
      g_building = true;
    }
    auto data = build(conn, path);
    std::unique_lock lk(g_mu);
    g_building = false;
    if (!data.ok()) return std::move(data).error();
    g_view = std::make_shared<View>(std::move(data).value());
  }
  std::shared_lock lk(g_mu);
  if (!g_view || g_view->data().path != path || !g_view->data().usable()) {
    return std::shared_ptr<const View>();
  }
  struct Held {
    std::shared_lock<std::shared_mutex> lock;
    std::shared_ptr<const View> view;
  };
  auto held = std::make_shared<Held>(Held{std::move(lk), g_view});
  return std::shared_ptr<const View>(held, held->view.get());
}

uint64_t builds() { return g_builds.load(); }

void start_build(const db::DbPool& pool) {
  try {
    // The thread keeps its own handle on the pool for its whole life.
    std::thread([pool] {
      auto conn = pool.get();
      if (conn.ok()) (void)current(**conn);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the first search builds the view itself.
  }
}

}  // namespace qn::vault_view

// What the generator's two kinds of library share: the seeded draws, ids and times, and the
// writer that puts a chunk down as the chunk store would (a live chunk with exactly the tag
// rule's tag rows, a soft-deleted one without any). Only the generator's sources include it.
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "tags/tag_extraction.h"

namespace qn::bench::generator_parts {

using Rng = std::mt19937_64;

inline uint64_t next_u64(Rng& rng) { return rng(); }
inline double uniform(Rng& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
inline uint32_t uniform_int(Rng& rng, uint32_t lo, uint32_t hi) {
  return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
}

// A version-4 UUID from the seeded generator, so the same seed gives the same ids.
inline std::string seeded_uuid(Rng& rng) {
  uint64_t a = next_u64(rng);
  uint64_t b = next_u64(rng);
  a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char out[37];
  std::snprintf(out, sizeof out, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return out;
}

inline std::string timestamp(int64_t epoch) {
  time_t t = static_cast<time_t>(epoch);
  struct tm tm;
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
  return out;
}

// Draws ranks 0..n-1 with weight 1/(rank+1)^s.
class Zipf {
 public:
  Zipf(size_t n, double s) : cumulative_(n) {
    double total = 0;
    for (size_t r = 0; r < n; ++r) {
      total += 1.0 / std::pow(static_cast<double>(r + 1), s);
      cumulative_[r] = total;
    }
  }
  size_t draw(Rng& rng) const {
    double u = uniform(rng) * cumulative_.back();
    auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
    return std::min(static_cast<size_t>(it - cumulative_.begin()), cumulative_.size() - 1);
  }

 private:
  std::vector<double> cumulative_;
};

inline bool chance(Rng& rng, double p) { return uniform(rng) < p; }

inline Status check(Status st, const char* what) {
  if (st.ok()) return st;
  return AppError::database(std::string(what) + ": " + st.error().detail());
}

inline std::string capitalised(std::string tag) {
  if (!tag.empty() && tag[0] >= 'a' && tag[0] <= 'z') tag[0] = static_cast<char>(tag[0] - 32);
  return tag;
}

// Writes chunks as both kinds of library hold them: a live chunk with exactly the tag rule's
// tag rows, a soft-deleted one without any.
class ChunkWriter {
 public:
  static Result<ChunkWriter> prepare(const db::Connection& c) {
    ChunkWriter w;
    QN_TRY(w.chunk_, c.prepare("INSERT INTO prompt_chunks (id, source_image_id, category, "
                               "text_en, confidence, created_at, local_updated_at, is_deleted) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    QN_TRY(w.tag_, c.prepare("INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, ?2, "
                             "?3)"));
    return w;
  }

  // Answers how many tag rows it wrote.
  Result<uint32_t> write(const std::string& id, const std::string& image_id,
                         const std::string& category, const std::string& text, double confidence,
                         const std::string& created_at, const std::string& changed_at,
                         bool deleted) {
    QN_CHECK(
        chunk_.bind_all(id, image_id, category, text, confidence, created_at, changed_at, deleted));
    QN_CHECK(check(chunk_.exec(), "insert chunk"));
    if (deleted) return 0u;
    uint32_t rows = 0;
    for (const auto& t : tag_extraction::extract_tags(text)) {
      QN_CHECK(tag_.bind_all(id, t.tag_key, t.tag_en));
      QN_CHECK(check(tag_.exec(), "insert tag row"));
      ++rows;
    }
    return rows;
  }

 private:
  db::Statement chunk_, tag_;
};

// Persona ids, the one with the most live mappings first.
inline Result<std::vector<std::string>> personas_by_live_mappings(const db::Connection& c) {
  QN_TRY(auto stmt, c.prepare("SELECT p.id FROM personas p LEFT JOIN "
                              "persona_source_image_mappings m ON m.persona_id = p.id AND "
                              "m.is_deleted = 0 GROUP BY p.id ORDER BY count(m.id) DESC, p.id"));
  return db::collect_rows(stmt, [](const db::Row& r) { return r.text(0); });
}

}  // namespace qn::bench::generator_parts

// The chunk library: images with chunks whose tags are drawn from a made-up vocabulary by rank,
// personas and their mappings, and tag translations for it.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "db/transaction.h"
#include "kit/generator_parts.h"
#include "kit/library_generator.h"

namespace qn::bench {
using namespace generator_parts;

namespace {

// word() takes remainders by 16, the length of this table; the two must change together.
const char* SYLLABLES[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                           "ze", "ba", "dé", "fi", "gu", "ha", "jo", "wy"};
const char* SECOND_WORDS[] = {"", " dress", " light", " hair", " sky"};
// Chunks take these in turn by k % 17, the table's length, so an image's eighteenth chunk is
// SUBJECT again.
const char* CHUNK_CATEGORIES[] = {"SUBJECT",     "POSE",        "EXPRESSION", "CLOTHING", "HAIR",
                                  "MAKEUP",      "ACCESSORIES", "BACKGROUND", "LIGHTING", "CAMERA",
                                  "COMPOSITION", "COLOR",       "STYLE",      "MOOD",     "TEXTURE",
                                  "ERA",         "QUALITY"};
// Indexed by p % 8, so a ninth persona is a second "Alice"; names are not unique, and two differ
// only in case.
const char* CHUNK_PERSONA_NAMES[] = {"Alice", "alice", "Bob",  "Chloé",
                                     "dana",  "Eve",   "Finn", "Gus"};

constexpr int64_t CHUNK_EPOCH = 1704067200;  // 2024-01-01 00:00:00 UTC

}  // namespace

// Builds the running sum of the weights 1/i^s, then divides by the total so that the last entry is
// 1. With three words and exponent 1 the weights 1, 0.5 and 0.333 become about 0.545, 0.818 and 1.
TagDrawer::TagDrawer(const ChunkLibraryOptions& opts, uint64_t seed) : opts_(opts), rng_(seed) {
  double total = 0;
  for (uint32_t i = 1; i <= opts_.vocabulary; ++i) {
    cumulative_.push_back(total += 1.0 / std::pow(static_cast<double>(i), opts_.zipf_exponent));
  }
  for (double& c : cumulative_) c /= total;
}

std::string TagDrawer::word(uint32_t rank) const {
  // Bijective base 16 over the syllables: every rank its own word.
  std::string w;
  // Taking 1 off before each remainder leaves no zero digit: rank 0 is "ka", rank 15 "wy" and rank
  // 16 "kaka".
  for (uint64_t n = rank + 1; n > 0; n = (n - 1) / 16) w.insert(0, SYLLABLES[(n - 1) % 16]);
  const uint32_t every = opts_.special_word_every;
  // Adds one of the LIKE wildcards or a backslash in turn. With every = 10, ranks 1, 11 and 21 get
  // %, _ and \, so rank 11 is "fi_ dress" once its second word is added. Zero turns this off and
  // must be tested before the remainder.
  if (every && rank % every == 1) w += "%_\\"[rank / every % 3];
  return w + SECOND_WORDS[rank % 5];
}

// Joins independently drawn tags with ", ", so one text can hold the same tag twice. The number of
// tags is drawn once, with both limits included.
std::string TagDrawer::text() {
  std::string out;
  for (uint32_t i = 0, n = uniform_int(rng_, opts_.min_tags_per_chunk, opts_.max_tags_per_chunk);
       i < n; ++i) {
    double u = uniform(rng_);
    // The first entry not below u gives the rank: in the three-word example u = 0.6 passes 0.545
    // and stops at 0.818, rank 1.
    auto rank = static_cast<uint32_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) -
                                      cumulative_.begin());
    std::string tag = word(std::min(rank, opts_.vocabulary - 1));
    // Every word starts with a lower-case letter.
    if (chance(rng_, opts_.recased_share)) tag = capitalised(tag);
    if (i) out += ", ";
    out += tag;
  }
  return out;
}

// Fills personas, images, mappings and chunks in one transaction, then reads the totals back. An
// error return comes before the commit.
Result<ChunkLibrary> generate_chunk_library(const db::Connection& c,
                                            const ChunkLibraryOptions& opts) {
  ChunkLibrary lib;
  TagDrawer tags(opts, opts.seed);
  // Ids, shares, times and tag texts all draw from the drawer's one generator, so adding, removing
  // or moving a draw changes everything generated after it for the same seed.
  auto& rng = tags.rng();
  QN_TRY(auto tx, db::Transaction::begin(c));

  std::vector<std::string> personas;
  {
    QN_TRY(auto ins, c.prepare("INSERT INTO personas (id, name, is_deleted) VALUES (?1, ?2, ?3)"));
    for (uint32_t p = 0; p < opts.personas; ++p) {
      personas.push_back(seeded_uuid(rng));
      QN_CHECK(ins.bind_all(personas.back(), std::string(CHUNK_PERSONA_NAMES[p % 8]),
                            static_cast<int64_t>(chance(rng, opts.deleted_persona_share))));
      QN_CHECK(ins.exec());
    }
  }

  // Analysis times in shuffled order, so the row order is not the order of age.
  std::vector<int64_t> times(opts.images);
  for (uint32_t i = 0; i < opts.images; ++i) {
    times[i] = static_cast<int64_t>(i) * opts.seconds_between_images;
  }
  std::shuffle(times.begin(), times.end(), rng);

  QN_TRY(auto image, c.prepare("INSERT INTO source_images (id, image_local_path, created_at, "
                               "local_updated_at) VALUES (?1, 'images/' || ?1 || '/' || ?1 || "
                               "'.png', ?2, ?2)"));
  // Personas are drawn with replacement, so an image can draw the same one twice; OR IGNORE skips
  // a row that breaks a uniqueness rule instead of failing the run.
  QN_TRY(auto mapping, c.prepare("INSERT OR IGNORE INTO persona_source_image_mappings (id, "
                                 "persona_id, source_image_id, is_deleted) VALUES (?1, ?2, ?3, "
                                 "?4)"));
  QN_TRY(auto chunks, ChunkWriter::prepare(c));
  // Keeps 0 - 1 from wrapping; the value is used only when there are personas.
  const uint32_t last_persona = opts.personas ? opts.personas - 1 : 0;
  for (uint32_t i = 0; i < opts.images; ++i) {
    std::string id = seeded_uuid(rng);
    lib.image_ids.push_back(id);
    const std::string at = timestamp(CHUNK_EPOCH + times[i]);
    QN_CHECK(image.bind_all(id, at));
    QN_CHECK(image.exec());
    // Images in the inbox share get no mapping at all, the others draw one to three. Some of those
    // are written as deleted, so an image may have mappings but no live one.
    if (opts.personas && !chance(rng, opts.inbox_share)) {
      for (uint32_t m = 0, n = 1 + static_cast<uint32_t>(rng() % 3); m < n; ++m) {
        QN_CHECK(mapping.bind_all(seeded_uuid(rng), personas[uniform_int(rng, 0, last_persona)], id,
                                  static_cast<int64_t>(chance(rng, opts.detached_mapping_share))));
        QN_CHECK(mapping.exec());
      }
    }
    for (uint32_t k = 0; k < opts.chunks_per_image; ++k) {
      std::string chunk_id = seeded_uuid(rng);
      std::string text = tags.text();
      bool deleted = chance(rng, opts.deleted_chunk_share);
      QN_TRY(uint32_t rows,
             chunks.write(chunk_id, id, CHUNK_CATEGORIES[k % 17], text, 0.9, at, at, deleted));
      // Counts soft-deleted chunks too, although they add 0 to tag_rows.
      ++lib.chunks;
      lib.tag_rows += rows;
    }
  }
  QN_CHECK(tx.commit());
  lib.images = opts.images;

  // Counted from the table because rare words may never be drawn; tag rows that were there before
  // count as well.
  QN_TRY(int64_t distinct, c.query_i64("SELECT COUNT(DISTINCT tag_key) FROM chunk_tags"));
  lib.distinct_tags = static_cast<uint32_t>(distinct);
  // Soft-deleted personas are in this list too; the query only leaves out deleted mappings.
  QN_TRY(lib.persona_ids, personas_by_live_mappings(c));
  // Holds the whole vocabulary in lower-case form, including words that no chunk uses, so
  // translations can exist for tags without rows.
  for (uint32_t r = 0; r < opts.vocabulary; ++r) lib.tags_by_rank.push_back(tags.word(r));
  return lib;
}

// Walks every language and word, keeping each pair with that language's share, and answers the
// number of rows written.
Result<uint32_t> generate_tag_translations(const db::Connection& c, const ChunkLibrary& lib,
                                           const TagTranslationOptions& opts) {
  Rng rng(opts.seed);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const char* sources[] = {"manual", "cloud", "local_llm", "dictionary", "custom"};
  QN_TRY(auto tx, db::Transaction::begin(c));
  QN_TRY(auto ins, c.prepare("INSERT INTO tag_translations (tag_en, language, translated_text, "
                             "source, created_at, updated_at, previous_text, previous_source, "
                             "local_updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4, "
                             "'2025-05-01 00:00:00', ?5, ?6, ?7, '2025-06-01 00:00:00', ?8)"));
  uint32_t written = 0;
  for (const auto& [language, share] : opts.languages) {
    for (const std::string& key : lib.tags_by_rank) {
      if (!chance(rng, share)) continue;
      const uint32_t kind = pick(25);
      // Of 25 equally likely kinds, one is a space, one a tab and one upper case ("Tr ka" becomes
      // "TR KA"); the rest stay "Tr " plus the tag.
      std::string text = kind == 0 ? " " : kind == 1 ? "\t" : "Tr " + key;
      if (kind == 2) {
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      // Times from a handful of seconds, so they tie often; some rows never changed since
      // they were made.
      std::optional<std::string> updated;
      // About three rows in four get one of six times, 00:00:00 to 00:05:00.
      if (pick(4)) updated = "2025-06-01 00:0" + std::to_string(pick(6)) + ":00";
      std::optional<std::string> previous;
      std::optional<std::string> previous_source;
      // The previous text and its source are set together or not at all.
      if (pick(2)) {
        previous = "before " + key;
        previous_source = "cloud";
      }
      QN_CHECK(ins.bind_all(key, language, text, std::string(sources[pick(5)]), updated, previous,
                            previous_source, static_cast<int64_t>(pick(12) == 0)));
      QN_CHECK(ins.exec());
      ++written;
    }
  }
  QN_CHECK(tx.commit());
  return written;
}

}  // namespace qn::bench

// Generated libraries at the current schema version, for benchmarks and for the tests that hold
// an index's reads against its plain reference statements on realistic data. Both kinds are drawn
// from a seeded generator and written straight through SQL, their chunks by one writer: a live
// chunk with exactly the tag rule's tag rows, a soft-deleted one with none; the full-text rows
// come from the schema's triggers. The same options and seed give the same library.
//
// The library (generate_library, a file, cached between benchmark runs): images with one chunk
// per analysis category (the seventeen keys upper-cased), each chunk's text a comma-separated
// list of tags drawn from a Zipf-skewed vocabulary, personas with their mappings (about 30% of
// the images left in the Inbox), a few soft-deleted images, chunks and mappings, and the demo
// card.
//
// The chunk library (generate_chunk_library, into an open database): images in a shuffled time
// order (so row order and age differ), each with one chunk per category written in the same
// second; each chunk's text a comma-separated list of tags drawn by a Zipf law from a vocabulary
// of made-up words, some in another casing. Personas (some sharing a name, some deleted) with
// live and detached mappings, a share of the images in the Inbox, and a share of the chunks
// soft-deleted (tombstones without tag rows); on request, translations of the vocabulary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::bench {

// --- The library ---------------------------------------------------------------------------

struct LibraryOptions {
  uint32_t images = 10'000;
  uint32_t chunks_per_image = 17;
  // Tags per chunk are drawn evenly from min..max (6 on average: about 1M tag rows at 10k).
  uint32_t min_tags_per_chunk = 3;
  uint32_t max_tags_per_chunk = 9;
  uint32_t vocabulary = 12'000;
  double zipf_exponent = 1.0;
  double inbox_share = 0.30;
  uint32_t personas = 24;
  double deleted_image_share = 0.01;
  double deleted_chunk_share = 0.005;
  uint64_t seed = 20261212;
};

struct GeneratedLibrary {
  std::string db_path;
  uint32_t images = 0;  // rows in source_images, tombstones and the demo card included
  uint32_t live_images = 0;
  uint32_t inbox_images = 0;  // live images without a live mapping
  uint32_t chunks = 0;
  uint32_t tag_rows = 0;
  uint32_t mappings = 0;
  // Tag keys of the vocabulary, the most often drawn first.
  std::vector<std::string> tags_by_rank;
  // Persona ids, the one with the most live mappings first.
  std::vector<std::string> persona_ids;
};

// The vocabulary of a library made with these options, most often drawn first.
std::vector<std::string> library_vocabulary(const LibraryOptions& opts);

// Writes a new library at db_path (which must not exist yet) and describes it.
Result<GeneratedLibrary> generate_library(const std::string& db_path,
                                          const LibraryOptions& opts = {});

// Describes an existing generated library.
Result<GeneratedLibrary> describe_library(const std::string& db_path, const LibraryOptions& opts);

// Where benchmarks keep what they generate between runs: $QN_BENCH_CACHE, or
// <temp>/qn-bench-cache.
std::filesystem::path cache_dir();

// A library kept between runs in $QN_BENCH_CACHE (default <temp>/qn-bench-cache), generated
// on first use for each set of options. Readers use it as it is; a benchmark that writes
// copies the file first (copy_library).
Result<GeneratedLibrary> cached_library(const LibraryOptions& opts = {});
Result<GeneratedLibrary> copy_library(const GeneratedLibrary& from, const std::string& to_path,
                                      const LibraryOptions& opts);
// The cached library copied in as the database of an app data folder (made if missing), for a
// devserver started on that folder.
Result<GeneratedLibrary> library_in_data_dir(const LibraryOptions& opts,
                                             const std::filesystem::path& data_dir);

// What the generated library lacks for the whole-library goals: 200 folders, 2,000 templates of
// 20 tags and translations of 12,000 tags into two languages, as the back end's bundle benchmark
// adds them (with them the 10k library's bundle holds its 215k rows).
Status add_templates_and_translations(const std::string& db_path);

// --- The chunk library ---------------------------------------------------------------------

struct ChunkLibraryOptions {
  uint32_t images = 10'000;
  uint32_t chunks_per_image = 17;
  // Tags per chunk are drawn evenly from min..max (6.5 on average: about 1.1M tag rows).
  uint32_t min_tags_per_chunk = 3;
  uint32_t max_tags_per_chunk = 10;
  // About 30k of these are drawn at the default scale.
  uint32_t vocabulary = 32'000;
  double zipf_exponent = 1.0;
  // Share of drawn tags written capitalised instead of in lower case.
  double recased_share = 0.1;
  // Every Nth word of the vocabulary carries one of % _ \ (for searches that must take them
  // literally); 0 for none.
  uint32_t special_word_every = 0;
  // Seconds between one image's analysis and the next; 0 puts every image in one second.
  uint32_t seconds_between_images = 3'000;
  uint32_t personas = 24;
  double inbox_share = 0.30;
  double detached_mapping_share = 0.05;
  double deleted_persona_share = 0.1;
  double deleted_chunk_share = 0.01;
  uint64_t seed = 20261212;
};

struct ChunkLibrary {
  uint32_t images = 0;
  uint32_t chunks = 0;  // rows in prompt_chunks, tombstones included
  uint32_t tag_rows = 0;
  uint32_t distinct_tags = 0;
  std::vector<std::string> image_ids;
  // Persona ids, the one with the most live mappings first.
  std::vector<std::string> persona_ids;
  // Tag keys of the vocabulary, the most often drawn first.
  std::vector<std::string> tags_by_rank;
};

// Draws chunk texts as the generator does: Zipf-skewed tags from the vocabulary.
class TagDrawer {
 public:
  TagDrawer(const ChunkLibraryOptions& opts, uint64_t seed);
  // One chunk's text: a comma-separated list of tags.
  std::string text();
  // The tag key of a vocabulary rank (0 is the most frequent).
  std::string word(uint32_t rank) const;
  std::mt19937_64& rng() { return rng_; }

 private:
  ChunkLibraryOptions opts_;
  std::mt19937_64 rng_;
  std::vector<double> cumulative_;
};

// Writes the library into a migrated, empty database in one transaction.
Result<ChunkLibrary> generate_chunk_library(const db::Connection& conn,
                                            const ChunkLibraryOptions& opts = {});

struct TagTranslationOptions {
  // Each language with the share of the vocabulary translated into it.
  std::vector<std::pair<std::string, double>> languages = {{"ko", 0.6}, {"ja", 0.3}};
  uint64_t seed = 7;
};

// Writes translations of the library's vocabulary (so also of words no chunk carries) in one
// transaction: every source, blank, tab-only and tombstoned rows, manual rows with backups,
// change times that often tie, some rows never changed. Answers how many rows it wrote.
Result<uint32_t> generate_tag_translations(const db::Connection& conn, const ChunkLibrary& lib,
                                           const TagTranslationOptions& opts = {});

}  // namespace qn::bench

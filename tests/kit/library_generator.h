// A generated library at the current schema version, for benchmarks (and the tests that check
// a store against a reference on realistic data).
//
// Images with one chunk per analysis category (the seventeen keys upper-cased), each chunk's
// text a comma-separated list of tags drawn from a Zipf-skewed vocabulary, the tag rows in
// chunk_tags made by the tag rule itself, the full-text index filled by the schema's
// triggers, personas with their mappings (about 30% of the images left in the Inbox), a few
// soft-deleted images, chunks and mappings, and the demo card. The same options and seed give
// the same library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace qn::bench {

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

}  // namespace qn::bench

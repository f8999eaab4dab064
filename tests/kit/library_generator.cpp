/*
 * Builds SQLite libraries from seeded random draws and describes them for benchmarks and tests.
 * generate_library migrates a new file, lets fill write personas, images, mappings and chunks in
 * one transaction, and has describe_library count the result. cached_library keeps one such file
 * per set of options, copy_library and library_in_data_dir put copies elsewhere, and
 * add_templates_and_translations enlarges a library that is already filled. The tag ranking is not
 * stored in the file: library_vocabulary works it out again from the options, so a file has to be
 * described with the options it was made with.
 */
#include "kit/library_generator.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>

#include "codec/codec.h"
#include "codec/json_text.h"
#include "db/migrations.h"
#include "db/sqlite.h"
#include "kit/generator_parts.h"
#include "models/prompt_template.h"
#include "models/source_image.h"
#include "tags/tag_extraction.h"

namespace qn::bench {
namespace fs = std::filesystem;
using namespace generator_parts;

namespace {

// A category's position is also the index of its vocabulary slice and of its Zipf table in fill,
// so reordering this list changes which tags the chunks get.
constexpr std::array<const char*, 17> CATEGORIES = {
    "SUBJECT",        "FACIAL_FEATURES",    "HAIR_STYLE",
    "SKIN_MAKEUP",    "STYLE_MEDIUM",       "ACTION_POSE",
    "ATTIRE_DETAILS", "ENVIRONMENT",        "LIGHTING_COLOR",
    "RENDER_STYLE",   "MATERIAL_TEXTURE",   "COMPOSITION",
    "TYPEFACE_STYLE", "COLOR_PALETTE",      "LAYOUT_COMPOSITION",
    "ICONOGRAPHY",    "ARCHITECTURAL_STYLE"};

// Subject types with their share in thousandths; the rest is unclassified.
constexpr std::array<std::pair<const char*, int>, 7> SUBJECT_TYPES = {{{"PHOTO_PERSON", 330},
                                                                       {"ANIME_PERSON", 150},
                                                                       {"ANIMAL_CREATURE", 80},
                                                                       {"OBJECT_PRODUCT", 100},
                                                                       {"SCENERY_ARCH", 90},
                                                                       {"DIGITAL_3D", 80},
                                                                       {"TYPOGRAPHY_LOGO", 70}}};

// With 60 nouns, 40 modifiers and 20 colours, shuffled_tags can form 60 + 2,400 + 1,200 + 48,000 =
// 51,660 tags. No word stands in two of these lists, so no tag is formed twice.
constexpr std::array<const char*, 20> COLOURS = {
    "red",    "blue", "green",  "black", "white", "golden", "silver", "pink",  "purple", "brown",
    "orange", "teal", "pastel", "neon",  "dark",  "pale",   "vivid",  "muted", "warm",   "cool"};

constexpr std::array<const char*, 40> MODIFIERS = {
    "long",    "short",    "soft",      "hard",    "curly",   "straight", "wavy",   "glossy",
    "matte",   "smooth",   "rough",     "bright",  "dim",     "wide",     "narrow", "tall",
    "small",   "large",    "ornate",    "minimal", "vintage", "modern",   "rustic", "elegant",
    "casual",  "dramatic", "cinematic", "natural", "studio",  "outdoor",  "indoor", "close",
    "distant", "shallow",  "deep",      "high",    "low",     "sharp",    "blurry", "detailed"};

constexpr std::array<const char*, 60> NOUNS = {
    "hair",     "eyes",       "light",     "shadow",   "dress",   "jacket",   "background",
    "sky",      "portrait",   "lips",      "skin",     "smile",   "pose",     "street",
    "forest",   "window",     "table",     "vase",     "logo",    "font",     "texture",
    "metal",    "wood",       "glass",     "fabric",   "leather", "building", "tower",
    "bridge",   "garden",     "ocean",     "mountain", "cloud",   "flower",   "car",
    "cat",      "dog",        "bird",      "dragon",   "robot",   "helmet",   "armor",
    "necklace", "earrings",   "hat",       "boots",    "gloves",  "scarf",    "bokeh",
    "grain",    "reflection", "highlight", "gradient", "pattern", "stripes",  "frame",
    "border",   "icon",       "symbol",    "letter"};

// Generic tags a model adds to chunks of any category; a fifth of all draws come from here.
constexpr std::array<const char*, 40> GENERIC_TAGS = {
    "high quality",     "detailed",       "sharp focus",       "soft lighting",
    "natural light",    "masterpiece",    "realistic",         "centered composition",
    "close-up",         "full body",      "looking at viewer", "simple background",
    "white background", "depth of field", "film grain",        "warm tones",
    "cool tones",       "high contrast",  "minimalist",        "symmetrical",
    "vibrant colors",   "muted palette",  "studio lighting",   "daylight",
    "night scene",      "golden hour",    "upper body",        "solo",
    "smiling",          "front view",     "side view",         "3d render",
    "flat design",      "matte finish",   "soft shadows",      "rim light",
    "wide shot",        "macro",          "monochrome",        "pastel colors"};
constexpr double GENERIC_SHARE = 0.2;

constexpr std::array<const char*, 12> NAME_STEMS = {
    "IMG_", "DSC",     "portrait-", "ref_",     "Screenshot ", "moodboard ",
    "scan", "render_", "photo ",    "concept-", "pose ref ",   "look"};

constexpr std::array<const char*, 24> PERSONA_NAMES = {
    "Mira",           "Studio Portraits", "Neon City",  "Product Line A", "Aiko",
    "Forest Spirits", "Logo Studies",     "Brutalism",  "Kenji",          "Vintage Film",
    "Cat Café",       "Armour Sets",      "Elena",      "Sci-fi Props",   "Watercolour",
    "Street Style",   "Bridal",           "Dragons",    "Packaging",      "Night Market",
    "Lena",           "Low Poly",         "Typography", "Ocean Moods"};

// Prepared once and run again for each row. The statements belong to the connection given to
// prepare_all and cannot be used once it is closed.
struct Statements {
  db::Statement image, persona, mapping;
  ChunkWriter chunks;
};

// Needs the migrated schema, because SQLite resolves table and column names while preparing. The
// numbered parameters follow the argument order of the bind_all calls in fill, so both sides have
// to change together.
Result<Statements> prepare_all(const db::Connection& c) {
  Statements s;
  QN_TRY(s.image, c.prepare("INSERT INTO source_images (id, image_local_path, original_name, "
                            "metadata, created_at, local_updated_at, is_deleted, "
                            "thumbnail_local_path, width, height, file_size_bytes, "
                            "subject_type, subject_type_source, is_demo) VALUES (?1, ?2, ?3, "
                            "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
  // Parameter ?4 fills three columns, so a persona is created, updated and locally updated at the
  // same time.
  QN_TRY(s.persona, c.prepare("INSERT INTO personas (id, name, description, created_at, "
                              "updated_at, local_updated_at, target_categories, icon) VALUES "
                              "(?1, ?2, ?3, ?4, ?4, ?4, ?5, ?6)"));
  QN_TRY(s.mapping, c.prepare("INSERT INTO persona_source_image_mappings (id, persona_id, "
                              "source_image_id, created_at, local_updated_at, is_deleted) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  QN_TRY(s.chunks, ChunkWriter::prepare(c));
  return s;
}

// The whole list is shuffled before it is cut, so with one seed a smaller vocabulary is the
// beginning of a larger one.
std::vector<std::string> shuffled_tags(const LibraryOptions& opts) {
  std::vector<std::string> all;
  for (const auto* n : NOUNS) all.emplace_back(n);
  for (const auto* m : MODIFIERS) {
    for (const auto* n : NOUNS) all.push_back(std::string(m) + " " + n);
  }
  for (const auto* c : COLOURS) {
    for (const auto* n : NOUNS) all.push_back(std::string(c) + " " + n);
  }
  for (const auto* c : COLOURS) {
    for (const auto* m : MODIFIERS) {
      for (const auto* n : NOUNS) all.push_back(std::string(m) + " " + c + " " + n);
    }
  }
  // A seed of its own keeps this shuffle apart from the draws in fill, so library_vocabulary can
  // repeat the order without generating a library.
  Rng rng(opts.seed ^ 0x9E3779B97F4A7C15ull);
  std::shuffle(all.begin(), all.end(), rng);
  // A vocabulary of 0 still keeps one tag, and one above 51,660 keeps them all.
  all.resize(std::min<size_t>(all.size(), std::max<uint32_t>(opts.vocabulary, 1)));
  return all;
}

// Each analysis category draws from its own slice of the vocabulary, as a model describes
// hair with hair words and light with light words; within a slice the draw is Zipf.
std::vector<std::vector<std::string>> category_vocabularies(const LibraryOptions& opts) {
  std::vector<std::string> all = shuffled_tags(opts);
  std::vector<std::vector<std::string>> slices(CATEGORIES.size());
  // Tags are dealt out like cards: tag 0 is rank 0 of the first category, tag 17 is rank 1 of the
  // same one. Slices differ in length by at most one.
  for (size_t i = 0; i < all.size(); ++i) slices[i % slices.size()].push_back(std::move(all[i]));
  return slices;
}

// Everything here takes from one random stream in a fixed order. Adding, dropping or moving a draw
// changes all that follows, and then the version in cache_name has to change too.
Status fill(const db::Connection& c, const LibraryOptions& o) {
  Rng rng(o.seed);
  const auto vocabulary = category_vocabularies(o);
  std::vector<Zipf> tags;
  for (const auto& v : vocabulary) tags.emplace_back(v.size(), o.zipf_exponent);
  const Zipf generic(GENERIC_TAGS.size(), o.zipf_exponent);
  // The size is at least 1 so that the table is not empty without personas; the mapping step below
  // does not draw from it in that case.
  const Zipf personas_by_size(std::max<uint32_t>(o.personas, 1), 0.8);
  QN_TRY(Statements s, prepare_all(c));

  // Times count from a fixed moment and not from the system clock, which would make each run
  // differ.
  const int64_t start = 1672531200;  // 2023-01-01 00:00:00 UTC
  std::vector<std::string> persona_ids;
  for (uint32_t p = 0; p < o.personas; ++p) {
    persona_ids.push_back(seeded_uuid(rng));
    std::string name = PERSONA_NAMES[p % PERSONA_NAMES.size()];
    // Names repeat with a number after the list runs out: persona 0 is "Mira", persona 24 is "Mira
    // 2".
    if (p >= PERSONA_NAMES.size()) name += " " + std::to_string(p / PERSONA_NAMES.size() + 1);
    std::optional<std::string> scope;
    if (p % 3 == 1) scope = "[\"SUBJECT\",\"HAIR_STYLE\",\"LIGHTING_COLOR\"]";
    std::optional<std::string> description;
    if (p % 2 == 0) description = "Reference images for " + name;
    QN_CHECK(s.persona.bind_all(persona_ids.back(), name, description, timestamp(start + p * 60),
                                scope, std::string(p % 4 == 0 ? "user" : "camera")));
    QN_CHECK(check(s.persona.exec(), "insert persona"));
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each exec
    // in this function is followed by a reset.
    s.persona.reset();
  }

  // Images start a day after the first persona. Personas are a minute apart, so the default 24 are
  // all older than any image.
  int64_t clock = start + 86400;
  uint32_t batch_left = 0;
  for (uint32_t i = 0; i < o.images; ++i) {
    // Imports come in batches that share one second, then a pause.
    if (batch_left == 0) {
      batch_left = uniform_int(rng, 1, 20);
      clock += uniform_int(rng, 60, 7200);
    }
    --batch_left;
    const bool demo = i == 0;
    // The first image is the demo card under its fixed id. It takes no draw for its id or its
    // deletion, and it is never deleted.
    const std::string id = demo ? std::string(DEMO_SEED_ID) : seeded_uuid(rng);
    const std::string created = timestamp(clock);
    const bool deleted = !demo && uniform(rng) < o.deleted_image_share;
    const char* ext = i % 5 == 0 ? "png" : (i % 7 == 0 ? "webp" : "jpg");
    // Every third original name ends in JPG whatever the stored type is: image 15 is named
    // "ref_1015.JPG" while its path ends in .png.
    std::string name = std::string(NAME_STEMS[i % NAME_STEMS.size()]) + std::to_string(1000 + i) +
                       "." + (i % 3 == 0 ? std::string("JPG") : std::string(ext));
    std::optional<std::string> subject;
    // Each share is taken off until the rest falls inside one: 400 - 330 = 70, which is below 150,
    // gives ANIME_PERSON. The shares add up to 900, so a pick from 900 to 999 leaves the subject
    // empty.
    int pick = static_cast<int>(uniform_int(rng, 0, 999));
    for (const auto& [type, share] : SUBJECT_TYPES) {
      if (pick < share) {
        subject = type;
        break;
      }
      pick -= share;
    }
    std::optional<std::string> subject_source;
    if (subject) subject_source = uniform(rng) < 0.05 ? "manual" : "model";
    std::optional<std::string> thumb;
    if (uniform(rng) < 0.85) thumb = "thumbnails/" + id + "/" + id + ".jpg";
    const uint32_t width = uniform_int(rng, 400, 6000);
    const uint32_t height = uniform_int(rng, 400, 6000);
    const int64_t analysed = clock + uniform_int(rng, 5, 60);
    // A deleted image changes a day after its analysis. Its mappings and chunks are tombstoned
    // with this same time.
    const std::string changed = timestamp(deleted ? analysed + 86400 : analysed);
    QN_CHECK(s.image.bind_all(id, "images/" + id + "/" + id + "." + ext, name,
                              demo ? std::optional<std::string>("{\"demo\":true}") : std::nullopt,
                              created, changed, deleted, thumb, width, height,
                              uniform_int(rng, 40'000, 9'000'000), subject, subject_source, demo));
    QN_CHECK(check(s.image.exec(), "insert image"));
    s.image.reset();

    // Mappings: most images belong to one persona, some to two; an Inbox image may carry a
    // detached mapping from an earlier choice.
    const bool inbox = uniform(rng) < o.inbox_share;
    std::set<size_t> chosen;
    if (!persona_ids.empty()) {
      // The live mappings come first in the loop, then the detached one, if any.
      int live = inbox ? 0 : (uniform(rng) < 0.2 ? 2 : 1);
      int detached = uniform(rng) < 0.08 ? 1 : 0;
      for (int m = 0; m < live + detached; ++m) {
        size_t p = personas_by_size.draw(rng);
        // A persona drawn twice is skipped, not drawn again, so an image meant for two personas
        // may get one. The first draw cannot be a duplicate, so an image outside the Inbox keeps
        // at least one mapping.
        if (!chosen.insert(p).second) continue;
        const bool gone = deleted || m >= live;
        QN_CHECK(s.mapping.bind_all(seeded_uuid(rng), persona_ids[p], id, created,
                                    gone ? changed : created, gone));
        QN_CHECK(check(s.mapping.exec(), "insert mapping"));
        s.mapping.reset();
      }
    }

    const std::string chunk_time = timestamp(analysed);
    for (uint32_t k = 0; k < o.chunks_per_image; ++k) {
      // Beyond 17 chunks the categories start over: chunk 17 is SUBJECT again.
      const size_t category = k % CATEGORIES.size();
      const auto& words = vocabulary[category];
      const uint32_t count = uniform_int(rng, o.min_tags_per_chunk, o.max_tags_per_chunk);
      std::set<std::string> drawn;
      std::string text;
      // Capping the count at the slice's size lets the loop end, since the slice alone can supply
      // that many different tags. An empty slice gives an empty text.
      while (drawn.size() < std::min<size_t>(count, words.size())) {
        // One branch makes a new string, so the result is a temporary in both cases; binding it to
        // a const reference keeps it alive for the loop body.
        const std::string& tag = uniform(rng) < GENERIC_SHARE
                                     ? std::string(GENERIC_TAGS[generic.draw(rng)])
                                     : words[tags[category].draw(rng)];
        // Duplicates are checked before the casing is changed, so one chunk cannot hold a tag both
        // plain and capitalised.
        if (!drawn.insert(tag).second) continue;
        if (!text.empty()) text += ", ";
        text += uniform(rng) < 0.03 ? capitalised(tag) : tag;
      }
      // Drawn in a statement of its own because the write call below also draws. C++ does not fix
      // the order in which arguments are evaluated, so two draws in one call could differ between
      // compilers.
      const std::string chunk_id = seeded_uuid(rng);
      const bool chunk_deleted = deleted || chance(rng, o.deleted_chunk_share);
      QN_CHECK(s.chunks.write(chunk_id, id, CATEGORIES[category], text, 0.5 + uniform(rng) / 2,
                              chunk_time, chunk_deleted ? changed : chunk_time, chunk_deleted));
    }
  }
  return {};
}

Result<uint32_t> count(const db::Connection& c, const std::string& sql) {
  QN_TRY(int64_t n, c.query_i64(sql));
  return static_cast<uint32_t>(n);
}

// Names the cached file after every option, and after this generator's own version.
std::string cache_name(const LibraryOptions& o) {
  char name[256];
  // Raise the "g2" whenever fill writes something different, or cached_library goes on using the
  // old file. The default options give
  // library-g2-10000-17-3-9-12000-1.000-0.300-24-0.0100-0.0050-20261212.db.
  std::snprintf(name, sizeof name, "library-g2-%u-%u-%u-%u-%u-%.3f-%.3f-%u-%.4f-%.4f-%llu.db",
                o.images, o.chunks_per_image, o.min_tags_per_chunk, o.max_tags_per_chunk,
                o.vocabulary, o.zipf_exponent, o.inbox_share, o.personas, o.deleted_image_share,
                o.deleted_chunk_share, static_cast<unsigned long long>(o.seed));
  return name;
}

}  // namespace

fs::path cache_dir() {
  const char* env = std::getenv("QN_BENCH_CACHE");
  // A variable that is set but empty counts as unset.
  return env && *env ? fs::path(env) : fs::temp_directory_path() / "qn-bench-cache";
}

std::vector<std::string> library_vocabulary(const LibraryOptions& opts) {
  // The generic tags, then rank r of every category before rank r + 1 of any: roughly the
  // order of how often they are drawn.
  auto slices = category_vocabularies(opts);
  std::vector<std::string> ranked(GENERIC_TAGS.begin(), GENERIC_TAGS.end());
  // Reading the slices rank by rank undoes the dealing in category_vocabularies and restores the
  // shuffled order. With 12,000 tags, rank 705 still finds 15 words and rank 706 none, which ends
  // the loop.
  for (size_t r = 0;; ++r) {
    bool any = false;
    for (auto& slice : slices) {
      if (r < slice.size()) {
        ranked.push_back(std::move(slice[r]));
        any = true;
      }
    }
    if (!any) break;
  }
  return ranked;
}

// Rows are counted in the file, but the tag ranking comes from opts alone. Options other than the
// file's own would give a ranking that does not fit its chunks.
Result<GeneratedLibrary> describe_library(const std::string& db_path, const LibraryOptions& opts) {
  QN_TRY(auto c, db::Connection::open(db_path));
  GeneratedLibrary lib;
  lib.db_path = db_path;
  QN_TRY(lib.images, count(c, "SELECT count(*) FROM source_images"));
  QN_TRY(lib.live_images, count(c, "SELECT count(*) FROM source_images WHERE is_deleted = 0"));
  QN_TRY(lib.inbox_images,
         count(c,
               "SELECT count(*) FROM source_images si WHERE si.is_deleted = 0 AND NOT EXISTS "
               "(SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = "
               "si.id AND m.is_deleted = 0)"));
  QN_TRY(lib.chunks, count(c, "SELECT count(*) FROM prompt_chunks"));
  QN_TRY(lib.tag_rows, count(c, "SELECT count(*) FROM chunk_tags"));
  QN_TRY(lib.mappings, count(c, "SELECT count(*) FROM persona_source_image_mappings"));
  lib.tags_by_rank = library_vocabulary(opts);
  QN_TRY(lib.persona_ids, personas_by_live_mappings(c));
  return lib;
}

Result<GeneratedLibrary> generate_library(const std::string& db_path, const LibraryOptions& opts) {
  {
    // The inner block ends this connection before describe_library opens its own.
    QN_TRY(auto c, db::Connection::open(db_path));
    // Bulk loading only: the finished file is switched to the app's journal mode below.
    QN_CHECK(
        c.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
               "PRAGMA cache_size = -1000000;"));
    QN_CHECK(db::run_migrations(c));
    // One transaction for all rows; otherwise SQLite would commit after every single insert.
    QN_CHECK(c.exec("BEGIN"));
    auto filled = fill(c, opts);
    if (!filled.ok()) {
      (void)c.exec("ROLLBACK");
      return std::move(filled).error();
    }
    QN_CHECK(c.exec("COMMIT"));
    // Has to follow the COMMIT, as SQLite cannot switch to WAL inside a transaction. The mode is
    // stored in the file, so later connections find it set.
    QN_CHECK(c.exec("PRAGMA journal_mode = WAL;"));
  }
  return describe_library(db_path, opts);
}

Result<GeneratedLibrary> cached_library(const LibraryOptions& opts) {
  std::error_code ec;
  fs::create_directories(cache_dir(), ec);
  if (ec) return AppError::io_errno(ec.value(), cache_dir().string());
  const fs::path path = cache_dir() / cache_name(opts);
  if (!fs::exists(path)) {
    // Made under a temporary name so an interrupted run never leaves half a library.
    const fs::path partial = path.string() + ".partial-" + std::to_string(::getpid());
    // A leftover from an earlier process with the same id would break generate_library's rule that
    // the path does not exist yet.
    fs::remove(partial, ec);
    std::fprintf(stderr, "generating a library of %u images in %s ...\n", opts.images,
                 path.c_str());
    QN_TRY(auto made, generate_library(partial.string(), opts));
    (void)made;
    // The final name appears only once the library is complete, which is why finding the file
    // above is enough to use it.
    fs::rename(partial, path, ec);
    if (ec) return AppError::io_errno(ec.value(), path.string());
  }
  return describe_library(path.string(), opts);
}

Result<GeneratedLibrary> copy_library(const GeneratedLibrary& from, const std::string& to_path,
                                      const LibraryOptions& opts) {
  // The WAL is folded into the main file first, so one file holds the whole library.
  {
    QN_TRY(auto c, db::Connection::open(from.db_path));
    QN_CHECK(c.exec("PRAGMA wal_checkpoint(TRUNCATE);"));
  }
  std::error_code ec;
  fs::copy_file(from.db_path, to_path, fs::copy_options::overwrite_existing, ec);
  if (ec) return AppError::io_errno(ec.value(), to_path);
  return describe_library(to_path, opts);
}

Result<GeneratedLibrary> library_in_data_dir(const LibraryOptions& opts, const fs::path& data_dir) {
  QN_TRY(auto cached, cached_library(opts));
  std::error_code ec;
  // The error code is not read here: if the folder is still missing, the copy fails and reports
  // it.
  fs::create_directories(data_dir, ec);
  return copy_library(cached, (data_dir / "quillnook.db").string(), opts);
}

namespace {

std::string templates_and_translations_sql() {
  std::vector<PromptTemplateTag> tags;
  for (int k = 0; k < 20; ++k) tags.push_back({"tag " + std::to_string(k), "SUBJECT", {}});
  // The JSON is pasted between single quotes in the SQL below, so tag texts must not contain an
  // apostrophe.
  const std::string tags_json = codec::to_json_text(tags);
  // Folders 0 to 19 are roots and the others hang below them, folder-25 under folder-5. The 2,000
  // templates spread over 200 folders, ten in each. Translations take one spelling per tag key
  // from chunk_tags, up to 12,000 keys, once for each of two languages.
  return "BEGIN;"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
         "INSERT INTO template_folders (id, parent_id, name, created_at, updated_at, "
         "local_updated_at, is_deleted) "
         "SELECT 'folder-' || i, CASE WHEN i < 20 THEN NULL ELSE 'folder-' || (i % 20) END, "
         "'Folder ' || i, "
         "'2024-01-01 00:00:00', '2024-02-01 00:00:00', '2024-02-01 00:00:00', 0 FROM n;"
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
         "INSERT INTO prompt_templates (id, title, description, tags_json, variables_json, "
         "folder_id, persona_id, "
         "created_at, updated_at, local_updated_at, is_deleted) "
         "SELECT 'template-' || i, 'Template ' || i, NULL, '" +
         tags_json +
         "', '[\"subject\",\"mood\"]', "
         "'folder-' || (i % 200), NULL, '2024-03-01 00:00:00', '2024-03-01 00:00:00', '2024-03-01 "
         "00:00:00', 0 FROM n;"
         "INSERT INTO tag_translations (tag_en, language, translated_text, source, created_at, "
         "updated_at, "
         "local_updated_at, is_deleted) "
         "SELECT t.tag_en, l.lang, 'translated ' || t.tag_en, 'cloud', '2024-04-01 00:00:00', "
         "'2024-04-01 00:00:00', "
         "'2024-04-01 00:00:00', 0 FROM (SELECT tag_key, min(tag_en) AS tag_en FROM chunk_tags "
         "GROUP BY tag_key "
         "ORDER BY tag_key LIMIT 12000) t, (SELECT 'ja' AS lang UNION ALL SELECT 'ko') l;"
         "COMMIT;";
}

}  // namespace

// Needs a filled library, since the translated tags are read from its chunks. The file is changed
// in place, so pass a copy: cached_library would hand an altered file to later runs.
Status add_templates_and_translations(const std::string& db_path) {
  QN_TRY(auto c, db::Connection::open(db_path));
  return c.exec(templates_and_translations_sql());
}

}  // namespace qn::bench

// The sync formats in Chromium against the devserver on the 10k-image bench library: sealing
// the whole library as one metadata bundle (215k rows read through the seven dirty lists),
// opening it again, the page's heap meanwhile, and the unlock of a provider against the
// stand-in drive with its one key derivation. The measuring runs in bench/sync_formats.mjs with
// playwright-core and Debian's Chromium; references are measured in the same run.
//
//   bench_sync_formats [images]      10k images unless given
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/codec.h"
#include "codec/json_text.h"
#include "db/sqlite.h"
#include "kit/library_generator.h"
#include "models/prompt_template.h"

using namespace qn;
namespace fs = std::filesystem;

namespace {

// The generated library has no templates or translations: 200 folders, 2,000 templates of 20
// tags and two translations of 12,000 tags, as the bundle benchmark of the back end adds them,
// so the bundle holds the whole library's 215k rows.
std::string extra_rows_sql() {
  std::vector<PromptTemplateTag> tags;
  for (int k = 0; k < 20; ++k) tags.push_back({"tag " + std::to_string(k), "SUBJECT", {}});
  const std::string tags_json = codec::to_json_text(tags);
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

int main(int argc, char** argv) {
  bench::LibraryOptions opts;
  if (argc > 1) opts.images = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const fs::path root =
      fs::temp_directory_path() / ("qn-bench-sync-formats-" + std::to_string(getpid()));
  const fs::path data_dir = root / "com.quillnook.app";
  auto copied = bench::library_in_data_dir(opts, data_dir);
  if (!copied.ok()) {
    std::fprintf(stderr, "library: %s\n", copied.error().text().c_str());
    return 1;
  }
  {
    auto conn = db::Connection::open((data_dir / "quillnook.db").string());
    if (!conn.ok() || !conn.value().exec(extra_rows_sql()).ok()) {
      std::fprintf(stderr, "could not add templates and translations\n");
      return 1;
    }
  }
  std::printf("library: %u live images, %u chunks\n", copied.value().live_images,
              copied.value().chunks);
  std::fflush(stdout);
  const fs::path source = QN_SOURCE_DIR;
  const std::string command = "node '" + (source / "bench" / "sync_formats.mjs").string() + "' '" +
                              std::string(QN_DEVSERVER_PATH) + "' '" + data_dir.string() + "'";
  int status = std::system(command.c_str());
  fs::remove_all(root);
  return status == 0 ? 0 : 1;
}

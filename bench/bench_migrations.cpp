// Migration speed: an empty database, and a version-12 library of 10k images and 170k
// chunks brought to the current version. The reference is a plain copy of the chunk
// table on the same database, which tells how fast this machine is right now.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "bench_support.h"
#include "db/connection.h"
#include "db/migrations.h"

using namespace qn;
using namespace qn::bench;

namespace {
const char* WORDS[] = {"red hair", "blue eyes",    "soft light",  "portrait",    "studio",
                       "smiling",  "denim jacket", "bokeh",       "golden hour", "film grain",
                       "close-up", "freckles",     "city street", "wide angle",  "pastel"};
}  // namespace

int main() {
  auto dir = temp_dir();
  {
    auto pool = db::DbPool::create((dir / "empty.db").string());
    auto conn = pool->get();
    auto t = Clock::now();
    check(db::run_migrations(**conn), "migrate empty");
    std::printf("migrate empty database 0 -> 25: %.3f s\n", secs(t));
  }

  const int images = 10'000, chunks_per_image = 17;
  auto pool = db::DbPool::create((dir / "v12.db").string());
  auto conn = std::move(*pool->get());
  const auto& c = *conn;
  check(c.exec("PRAGMA foreign_keys = OFF"), "fk off");
  check(db::migrate_to(c, db::migration_steps(), 12), "to v12");
  check(c.exec("BEGIN"), "begin");
  auto img =
      *c.prepare("INSERT INTO source_images (id, image_local_path, metadata) VALUES (?1, ?2, ?3)");
  auto chunk = *c.prepare(
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en) VALUES (?1, ?2, ?3, ?4)");
  std::mt19937 rng(7);
  for (int i = 0; i < images; ++i) {
    std::string id = "img-" + std::to_string(i);
    check(img.bind_all(id, "images/" + id + "/" + id + ".png",
                       std::string(i % 3 ? "{\"subjectType\":\"PHOTO_PERSON\"}" : "{}")),
          "bind");
    check(img.exec(), "insert image");
    for (int k = 0; k < chunks_per_image; ++k) {
      std::string text;
      for (int w = 0; w < 6; ++w) {
        if (w) text += ", ";
        text += WORDS[rng() % std::size(WORDS)];
      }
      check(chunk.bind_all(id + "-" + std::to_string(k), id, std::string("SUBJECT"), text), "bind");
      check(chunk.exec(), "insert chunk");
    }
  }
  check(c.exec("COMMIT"), "commit");
  check(c.exec("PRAGMA foreign_keys = ON"), "fk on");

  auto r = Clock::now();
  check(c.exec("CREATE TABLE ref_copy AS SELECT * FROM prompt_chunks; DROP TABLE ref_copy;"),
        "reference");
  double reference = secs(r);

  auto t = Clock::now();
  check(db::run_migrations(c), "migrate v12");
  double figure = secs(t);
  std::printf(
      "migrate v12 library (10k images, 170k chunks) 12 -> 25: %.3f s "
      "(goal < 10 s; reference: one copy of the chunk table %.3f s, ratio %.1fx)\n",
      figure, reference, figure / reference);
  std::filesystem::remove_all(dir);
  return 0;
}

// Chunk writes at library scale: `save_prompt_chunks` of 17 chunks and `update_prompt_chunk`,
// through their command bodies, on a library of 10k images and 170k chunks (about 1M tag rows,
// Zipf-skewed tags). The reference, measured in the same run on the same database, is one
// write transaction inserting 17 plain rows into an unindexed table.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "bench_support.h"
#include "commands/prompt_chunk_commands.h"
#include "db/migrations.h"
#include "state.h"
#include "tag_extraction.h"

using namespace qn;
using namespace qn::bench;

namespace {

double ms_since(Clock::time_point since) { return secs(since) * 1000; }

struct Figures {
  double median, p95, mean;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], sum / static_cast<double>(ms.size())};
}

const int IMAGES = 10'000, CHUNKS_PER_IMAGE = 17, TAGS_PER_CHUNK = 6, VOCABULARY = 20'000;

// Tag texts drawn by a Zipf law (s = 1) over the vocabulary: a few tags everywhere, a long tail.
class TagSource {
 public:
  explicit TagSource(unsigned seed) : rng_(seed) {
    double total = 0;
    for (int i = 1; i <= VOCABULARY; ++i) cumulative_.push_back(total += 1.0 / i);
    for (double& c : cumulative_) c /= total;
  }
  std::string text() {
    std::string out;
    for (int t = 0; t < TAGS_PER_CHUNK; ++t) {
      double u = std::uniform_real_distribution<double>(0, 1)(rng_);
      auto rank = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
      if (t) out += ", ";
      out += "tag " + std::to_string(rank) + (rank % 3 ? " light" : " Dress");
    }
    return out;
  }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<double> cumulative_;
};

// Writes the library straight through SQL (the triggers fill the full-text index) with the
// tag rows the store would write.
void generate(const db::Connection& c, TagSource& tags) {
  check(c.exec("BEGIN"), "begin");
  auto img = *c.prepare(
      "INSERT INTO source_images (id, image_local_path, created_at, local_updated_at) "
      "VALUES (?1, 'images/' || ?1 || '/' || ?1 || '.png', ?2, ?2)");
  auto chunk = *c.prepare(
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, confidence, "
      "created_at, local_updated_at) VALUES (?1, ?2, ?3, ?4, 0.9, ?5, ?5)");
  auto tag = *c.prepare("INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, ?2, ?3)");
  for (int i = 0; i < IMAGES; ++i) {
    std::string id = "img-" + std::to_string(i);
    char at[32];
    std::snprintf(at, sizeof at, "2024-%02d-%02d 12:00:00", 1 + i % 12, 1 + i % 28);
    check(img.bind_all(id, std::string(at)), "bind image");
    check(img.exec(), "insert image");
    for (int k = 0; k < CHUNKS_PER_IMAGE; ++k) {
      std::string chunk_id = id + "-chunk-" + std::to_string(k);
      std::string text = tags.text();
      check(chunk.bind_all(chunk_id, id, "CATEGORY_" + std::to_string(k), text, std::string(at)),
            "bind chunk");
      check(chunk.exec(), "insert chunk");
      for (const auto& t : tag_extraction::extract_tags(text)) {
        check(tag.bind_all(chunk_id, t.tag_key, t.tag_en), "bind tag");
        check(tag.exec(), "insert tag");
      }
    }
  }
  check(c.exec("COMMIT"), "commit");
}

}  // namespace

int main() {
  auto dir = temp_dir();
  auto pool = db::DbPool::create((dir / "quillnook.db").string());
  check(pool, "pool");
  TagSource tags(11);
  {
    auto conn = pool->get();
    check(conn, "connection");
    check(db::run_migrations(**conn), "migrate");
    auto t = Clock::now();
    generate(**conn, tags);
    std::printf("generated %d images, %d chunks, %lld tag rows in %.1f s\n", IMAGES,
                IMAGES * CHUNKS_PER_IMAGE,
                static_cast<long long>(*(*conn)->query_i64("SELECT count(*) FROM chunk_tags")),
                ms_since(t) / 1000);
    check((*conn)->exec("CREATE TABLE bench_reference (a TEXT, b TEXT, c REAL)"), "reference");
  }

  CommandContext ctx;
  ctx.state = std::make_shared<AppState>(*pool, nullptr);
  std::uniform_int_distribution<int> any_image(0, IMAGES - 1);
  const int rounds = 300;

  std::vector<double> reference;
  {
    auto conn = pool->get();
    for (int r = 0; r < rounds; ++r) {
      auto t = Clock::now();
      auto tx = db::Transaction::begin(**conn);
      check(tx, "begin");
      auto ins = *(*conn)->prepare("INSERT INTO bench_reference VALUES (?1, ?2, 0.9)");
      for (int k = 0; k < CHUNKS_PER_IMAGE; ++k) {
        check(ins.bind_all(std::string("CATEGORY"), tags.text()), "bind");
        check(ins.exec(), "insert");
      }
      check(tx->commit(), "commit");
      reference.push_back(ms_since(t));
    }
  }
  Figures ref = figures(reference);

  // One series of saves and updates on random images; answers the two sets of timings.
  auto series = [&] {
    std::vector<double> saves, updates;
    for (int r = 0; r < rounds; ++r) {
      std::vector<NewPromptChunk> chunks;
      for (int k = 0; k < CHUNKS_PER_IMAGE; ++k) {
        chunks.push_back({"CATEGORY_" + std::to_string(k), tags.text(), 0.9});
      }
      std::string image = "img-" + std::to_string(any_image(tags.rng()));
      auto t = Clock::now();
      auto saved = commands::save_prompt_chunks(ctx, image, std::move(chunks));
      saves.push_back(ms_since(t));
      check(saved, "save_prompt_chunks");
    }
    for (int r = 0; r < rounds; ++r) {
      std::string image = "img-" + std::to_string(any_image(tags.rng()));
      auto live = commands::list_prompt_chunks(ctx, image);
      check(live, "list");
      const std::string id = (*live)[static_cast<size_t>(r) % live->size()].id;
      std::string text = tags.text();
      auto t = Clock::now();
      auto updated = commands::update_prompt_chunk(ctx, id, text);
      updates.push_back(ms_since(t));
      check(updated, "update_prompt_chunk");
    }
    return std::make_pair(figures(saves), figures(updates));
  };
  auto line = [&](const char* what, const Figures& f) {
    std::printf(
        "  %s at 170k chunks: median %.2f ms, p95 %.2f ms, mean %.2f ms (goal < 10 ms; "
        "reference 17-row write transaction median %.2f ms)\n",
        what, f.median, f.p95, f.mean, ref.median);
  };

  // As the app runs today: the committing connection runs SQLite's automatic WAL checkpoint
  // whenever the log passes 1000 pages, which a save of 17 chunks reaches every few calls.
  auto [save, update] = series();
  std::printf("with automatic WAL checkpoints on the command's connection:\n");
  line("save_prompt_chunks of 17 chunks", save);
  line("update_prompt_chunk", update);

  // The same with the checkpoint left to someone else: every pooled connection (all borrowed
  // at once) stops checkpointing, and one checkpoint after the series is timed on its own.
  {
    std::vector<db::PooledConnection> all;
    for (size_t i = 0; i < db::PoolOptions{}.max_size; ++i) {
      auto conn = pool->get();
      check(conn, "connection");
      check((*conn)->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0"),
            "checkpoint off");
      all.push_back(std::move(*conn));
    }
  }
  auto [quiet_save, quiet_update] = series();
  std::printf("with the checkpoint off the command's path:\n");
  line("save_prompt_chunks of 17 chunks", quiet_save);
  line("update_prompt_chunk", quiet_update);
  {
    auto conn = pool->get();
    check(conn, "connection");
    auto t = Clock::now();
    check((*conn)->exec("PRAGMA wal_checkpoint(PASSIVE)"), "checkpoint");
    std::printf("  one checkpoint after those %d saves and %d updates: %.1f ms\n", rounds, rounds,
                ms_since(t));
  }
  std::filesystem::remove_all(dir);
  return 0;
}

// Chunk writes at library scale: `save_prompt_chunks` of 17 chunks and `update_prompt_chunk`,
// through their command bodies, on the shared generated library (10k images, 170k chunks,
// about 1.1M tag rows of Zipf-skewed tags). The reference, measured in the same run on the same
// database, is one write transaction inserting 17 plain rows into an unindexed table.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "app/state.h"
#include "bench_support.h"
#include "commands/prompt_chunk_commands.h"
#include "db/migrations.h"
#include "kit/library_generator.h"

using namespace qn;
using namespace qn::bench;

namespace {

double ms_since(Clock::time_point since) { return secs(since) * 1000; }

struct SaveTimes {
  double median, p95, mean;
};

SaveTimes figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], sum / static_cast<double>(ms.size())};
}

const ChunkLibraryOptions LIBRARY;
const int IMAGES = static_cast<int>(LIBRARY.images);
const int CHUNKS_PER_IMAGE = static_cast<int>(LIBRARY.chunks_per_image);

}  // namespace

int main() {
  auto dir = temp_dir();
  auto pool = db::DbPool::create((dir / "quillnook.db").string());
  check(pool, "pool");
  TagDrawer tags(LIBRARY, 11);
  std::vector<std::string> image_ids;
  {
    auto conn = pool->get();
    check(conn, "connection");
    check(db::run_migrations(**conn), "migrate");
    auto t = Clock::now();
    auto lib = generate_chunk_library(**conn, LIBRARY);
    check(lib, "generate");
    image_ids = lib->image_ids;
    std::printf("generated %u images, %u chunks, %u tag rows in %.1f s\n", lib->images, lib->chunks,
                lib->tag_rows, ms_since(t) / 1000);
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
  SaveTimes ref = figures(reference);

  // One series of saves and updates on random images; answers the two sets of timings.
  auto series = [&] {
    std::vector<double> saves, updates;
    for (int r = 0; r < rounds; ++r) {
      std::vector<NewPromptChunk> chunks;
      for (int k = 0; k < CHUNKS_PER_IMAGE; ++k) {
        chunks.push_back({"CATEGORY_" + std::to_string(k), tags.text(), 0.9});
      }
      const std::string& image = image_ids[static_cast<size_t>(any_image(tags.rng()))];
      auto t = Clock::now();
      auto saved = commands::save_prompt_chunks(ctx, image, std::move(chunks));
      saves.push_back(ms_since(t));
      check(saved, "save_prompt_chunks");
    }
    for (int r = 0; r < rounds; ++r) {
      const std::string& image = image_ids[static_cast<size_t>(any_image(tags.rng()))];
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
  auto line = [&](const char* what, const SaveTimes& f) {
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

// The chunk store on its own: linked with the stores' library alone (nothing of the services
// above it), it writes with no listener registered, and a registered listener hears each write
// on the writing connection, the replacement it described included, until it is cleared.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrations.h"
#include "db/transaction.h"
#include "repositories/chunk_writes.h"
#include "repositories/prompt_chunk_repository.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using Repo = PromptChunkRepository;

// What a listener heard, in order: "chunk <id>", "image <id>", "unknown", and for a described
// replacement "replaced <image> <chunks> <named_before>".
class Recorder final : public chunk_writes::Listener {
 public:
  std::vector<std::string> heard;
  std::vector<chunk_writes::WrittenChunk> written;
  std::set<const db::Connection*> connections;

  void note_chunk_write(const db::Connection& conn) override { hear(conn, "unknown"); }
  void note_chunk_changed(const db::Connection& conn, const std::string& chunk_id) override {
    hear(conn, "chunk " + chunk_id);
  }
  void note_image_chunks_changed(const db::Connection& conn,
                                 const std::string& source_image_id) override {
    hear(conn, "image " + source_image_id);
  }
  uint64_t named_writes(const db::Connection& conn) override {
    return conn.in_transaction() ? heard.size() : 0;
  }
  void note_image_chunks_replaced(const db::Connection& conn, const std::string& source_image_id,
                                  std::vector<chunk_writes::WrittenChunk> chunks,
                                  uint64_t named_before) override {
    hear(conn, "replaced " + source_image_id + " " + std::to_string(chunks.size()) + " " +
                   std::to_string(named_before));
    written = std::move(chunks);
  }

 private:
  void hear(const db::Connection& conn, std::string what) {
    connections.insert(&conn);
    heard.push_back(std::move(what));
  }
};

// Registered for a scope, so that a failed check leaves no listener behind.
struct Registered {
  const chunk_writes::Listener* listener;
  explicit Registered(chunk_writes::Listener& l) : listener(&l) { chunk_writes::set_listener(&l); }
  ~Registered() { chunk_writes::clear_listener(listener); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
};

class ChunkStoreAlone : public ::testing::Test {
 protected:
  fs::path dir;
  std::optional<db::DbPool> pool;
  std::optional<db::PooledConnection> conn;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qn-chunk-writes-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    auto opened = db::DbPool::create((dir / "quillnook.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    pool.emplace(std::move(opened).value());
    auto got = pool->get();
    ASSERT_TRUE(got.ok()) << got.error().text();
    conn.emplace(std::move(got).value());
    ASSERT_TRUE(db::run_migrations(c()).ok());
    ASSERT_TRUE(c().exec("INSERT INTO source_images (id, image_local_path) VALUES "
                         "('img-a', 'images/img-a/img-a.png')")
                    .ok());
  }
  void TearDown() override {
    conn.reset();
    pool.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  const db::Connection& c() { return **conn; }

  // An analysis save in one transaction, as the save command writes it.
  void save(const std::vector<NewPromptChunk>& chunks) {
    auto saved = db::run_in_transaction(
        c(), [&] { return Repo::replace_image_chunks(c(), "img-a", chunks); });
    ASSERT_TRUE(saved.ok()) << saved.error().text();
  }
  std::vector<std::string> live_texts() {
    auto listed = Repo::list_by_source_image(c(), "img-a");
    EXPECT_TRUE(listed.ok());
    std::vector<std::string> out;
    if (listed.ok()) {
      for (const auto& chunk : *listed) out.push_back(chunk.text_en);
    }
    return out;
  }
};

TEST_F(ChunkStoreAlone, WritesWithNoListenerAndNamesNothing) {
  auto made = Repo::create(c(), "img-a", {"SUBJECT", "red dress", 0.5});
  ASSERT_TRUE(made.ok()) << made.error().text();
  save({{"SUBJECT", "soft light", 0.5}, {"STYLE", "oil painting", 0.5}});
  EXPECT_EQ(live_texts(), (std::vector<std::string>{"soft light", "oil painting"}));
  ASSERT_TRUE(c().exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(Repo::soft_delete_by_source_image(c(), "img-a").ok());
  EXPECT_EQ(chunk_writes::named_writes(c()), 0u);
  ASSERT_TRUE(c().exec("COMMIT").ok());
  EXPECT_TRUE(live_texts().empty());
}

TEST_F(ChunkStoreAlone, ARegisteredListenerHearsEachWriteUntilCleared) {
  Recorder recorder;
  Registered registered(recorder);
  auto made = Repo::create(c(), "img-a", {"SUBJECT", "red dress", 0.5});
  ASSERT_TRUE(made.ok()) << made.error().text();
  // The row, then its tag rows.
  EXPECT_EQ(recorder.heard, (std::vector<std::string>{"chunk " + made->id, "chunk " + made->id}));

  recorder.heard.clear();
  save({{"SUBJECT", "Soft Light, red dress", 0.5}});
  // The image's old tag rows and chunks go, the new chunk comes with its tags, and the save
  // describes what it left from its first name on.
  ASSERT_EQ(recorder.written.size(), 1u);
  const auto& w = recorder.written.front();
  EXPECT_EQ(recorder.heard, (std::vector<std::string>{"image img-a", "image img-a", "chunk " + w.id,
                                                      "chunk " + w.id, "replaced img-a 1 0"}));
  EXPECT_EQ(w.source_image_id, "img-a");
  EXPECT_EQ(w.category, "SUBJECT");
  EXPECT_GT(w.rowid, 0);
  EXPECT_FALSE(w.created_at.empty());
  EXPECT_EQ(w.tags, (std::vector<std::pair<std::string, std::string>>{{"soft light", "Soft Light"},
                                                                      {"red dress", "red dress"}}));
  EXPECT_EQ(recorder.connections, (std::set<const db::Connection*>{&c()}));

  // Another listener's clear leaves this one; its own stops it.
  Recorder other;
  chunk_writes::clear_listener(&other);
  ASSERT_TRUE(Repo::soft_delete(c(), w.id).ok());
  EXPECT_EQ(recorder.heard.back(), "chunk " + w.id);
  const size_t heard = recorder.heard.size();
  chunk_writes::clear_listener(&recorder);
  save({{"SUBJECT", "oil painting", 0.5}});
  EXPECT_EQ(recorder.heard.size(), heard);
  EXPECT_EQ(chunk_writes::named_writes(c()), 0u);
  EXPECT_EQ(live_texts(), (std::vector<std::string>{"oil painting"}));
}

}  // namespace
}  // namespace qn

// Building the view from one consistent read, and handing it to searches: kept for the
// program's database, followed at each search and built again when it cannot be followed.
#include <atomic>
#include <memory>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "db/connection.h"
#include "db/transaction.h"
#include "library/vault_search/detail/view_data.h"

namespace qn::vault_view {

namespace {

using Data = View::Data;

std::shared_mutex& g_mu = *new std::shared_mutex;
std::shared_ptr<View>& g_view = *new std::shared_ptr<View>;
bool g_building = false;  // a thread is building the view (under g_mu)
std::atomic<uint64_t> g_builds{0};

Result<std::unique_ptr<Data>> build(const db::Connection& conn, const std::string& path) {
  follow_commits_of(path);
  auto d = std::make_unique<Data>();
  d->path = path;
  {
    QN_TRY(auto stmt, conn.prepare("PRAGMA journal_mode"));
    QN_TRY(bool row, stmt.step());
    d->wal = row && column_text(stmt.raw(), 0) == "wal";
  }
  QN_TRY(auto tx, db::Transaction::begin(conn, db::Transaction::Mode::Deferred));
  QN_TRY(d->schema_version, conn.query_i64("PRAGMA schema_version"));
  d->ordered = false;
  {
    QN_TRY(auto stmt,
           conn.prepare(std::string("SELECT rowid, ") + IMAGE_COLUMNS + " FROM source_images"));
    for (;;) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      d->place_image(sqlite3_column_int64(stmt.raw(), 0), stmt.raw(), 1);
    }
  }
  {
    QN_TRY(auto stmt, conn.prepare(std::string("SELECT rowid, ") + MAPPING_COLUMNS +
                                   " FROM persona_source_image_mappings"));
    for (;;) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      d->place_mapping(sqlite3_column_int64(stmt.raw(), 0), stmt.raw(), 1);
    }
  }
  QN_CHECK(tx.commit());
  d->sort_order();
  g_builds.fetch_add(1);
  return d;
}

}  // namespace

Result<std::shared_ptr<const View>> current(const db::Connection& conn) {
  if (conn.in_transaction()) return std::shared_ptr<const View>();
  const std::string path = db_path(conn.raw());
  if (path.empty()) return std::shared_ptr<const View>();
  listen_for_commits();
  // The view is built outside the lock, so that searches beside the build answer from their
  // statements instead of waiting; the second round follows what committed meanwhile.
  for (int round = 0; round < 2; ++round) {
    {
      std::unique_lock lk(g_mu);
      bool fresh = g_view && g_view->data().path == path;
      if (fresh) {
        auto followed = follow(conn, g_view->data());
        if (!followed.ok()) {
          g_view.reset();
          return std::move(followed).error();
        }
        fresh = *followed;
      }
      if (fresh) break;
      g_view.reset();
      if (g_building) return std::shared_ptr<const View>();
      g_building = true;
    }
    auto data = build(conn, path);
    std::unique_lock lk(g_mu);
    g_building = false;
    if (!data.ok()) return std::move(data).error();
    g_view = std::make_shared<View>(std::move(data).value());
  }
  std::shared_lock lk(g_mu);
  if (!g_view || g_view->data().path != path || !g_view->data().usable()) {
    return std::shared_ptr<const View>();
  }
  struct Held {
    std::shared_lock<std::shared_mutex> lock;
    std::shared_ptr<const View> view;
  };
  auto held = std::make_shared<Held>(Held{std::move(lk), g_view});
  return std::shared_ptr<const View>(held, held->view.get());
}

uint64_t builds() { return g_builds.load(); }

void start_build(const db::DbPool& pool) {
  try {
    // The thread keeps its own handle on the pool for its whole life.
    std::thread([pool] {
      auto conn = pool.get();
      if (conn.ok()) (void)current(**conn);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the first search builds the view itself.
  }
}

}  // namespace qn::vault_view

#include "db/sqlite.h"

#include <cctype>
#include <climits>
#include <map>
#include <vector>

#include "base/encoding.h"
#include "base/test_hooks.h"
#include "db/best_effort.h"
#include "db/change_watch.h"

namespace qn::db {

namespace {
AppError db_error(sqlite3* db) {
  return AppError::database(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

// A write failed by a test, worded as SQLite words a failed write to the disk.
AppError injected_write_error() {
  return AppError::database(sqlite3_errstr(SQLITE_IOERR), SQLITE_IOERR);
}

// Whether a script may write: anything but a read (a SELECT, a PRAGMA that sets nothing).
bool can_write(std::string_view sql) {
  while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front())))
    sql.remove_prefix(1);
  auto starts = [&](std::string_view word) {
    return sql.size() >= word.size() && encoding::iequals_ascii(sql.substr(0, word.size()), word);
  };
  if (starts("SELECT")) return false;
  return !starts("PRAGMA") || sql.find('=') != std::string_view::npos;
}

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}
}  // namespace

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }
bool Row::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

AppError Row::type_error(int col, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return AppError::database(std::string("Invalid column type ") +
                            type_name(sqlite3_column_type(stmt_, col)) +
                            " at index: " + std::to_string(col) + ", name: " + (name ? name : "?") +
                            " (expected " + wanted + ")");
}

Result<std::string_view> Row::text_view(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  // A number reads as SQLite's own text of it: columns of numeric affinity (the DATETIME stamps)
  // keep a number-like text as a number, as earlier builds stored some synced stamps.
  if (t != SQLITE_TEXT && t != SQLITE_INTEGER && t != SQLITE_FLOAT) return type_error(col, "Text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<std::string> Row::text(int col) const {
  QN_TRY(std::string_view v, text_view(col));
  return std::string(v);
}

Result<std::optional<std::string>> Row::opt_text(int col) const {
  if (is_null(col)) return std::optional<std::string>();
  QN_TRY(auto s, text(col));
  return std::optional<std::string>(std::move(s));
}

Result<int64_t> Row::i64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return type_error(col, "Integer");
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<int64_t>> Row::opt_i64(int col) const {
  if (is_null(col)) return std::optional<int64_t>();
  QN_TRY(auto v, i64(col));
  return std::optional<int64_t>(v);
}

Result<int32_t> Row::i32(int col) const {
  QN_TRY(int64_t v, i64(col));
  if (v < INT32_MIN || v > INT32_MAX) {
    return AppError::database("Integer " + std::to_string(v) + " is out of range at index " +
                              std::to_string(col));
  }
  return static_cast<int32_t>(v);
}

Result<std::optional<int32_t>> Row::opt_i32(int col) const {
  if (is_null(col)) return std::optional<int32_t>();
  QN_TRY(auto v, i32(col));
  return std::optional<int32_t>(v);
}

Result<uint32_t> Row::u32(int col) const {
  QN_TRY(int64_t v, i64(col));
  if (v < 0 || v > static_cast<int64_t>(UINT32_MAX)) {
    return AppError::database("Integer " + std::to_string(v) + " is out of range at index " +
                              std::to_string(col));
  }
  return static_cast<uint32_t>(v);
}

Result<std::optional<uint32_t>> Row::opt_u32(int col) const {
  if (is_null(col)) return std::optional<uint32_t>();
  QN_TRY(auto v, u32(col));
  return std::optional<uint32_t>(v);
}

Result<double> Row::f64(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return type_error(col, "Real");
  return sqlite3_column_double(stmt_, col);
}

Result<std::optional<double>> Row::opt_f64(int col) const {
  if (is_null(col)) return std::optional<double>();
  QN_TRY(auto v, f64(col));
  return std::optional<double>(v);
}

Result<std::vector<uint8_t>> Row::blob(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_BLOB) return type_error(col, "Blob");
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return std::vector<uint8_t>(p, p + n);
}

Result<bool> Row::flag(int col) const {
  QN_TRY(int64_t v, i64(col));
  return v != 0;
}

// ---- Statement cache ----

// Prepared statements by their SQL text, a few of each (two of the same text may be in use at
// once). Owned by its connection; every statement it hands out is released before the
// connection closes, since statements live within one use of the connection.
class StatementCache {
 public:
  static constexpr size_t KEPT_PER_TEXT = 2;

  ~StatementCache() { clear(); }

  sqlite3_stmt* take(std::string_view sql) {
    if (!on) return nullptr;
    auto it = kept_.find(sql);
    if (it == kept_.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    return stmt;
  }

  void give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    const char* sql = sqlite3_sql(stmt);
    if (!on || !sql) {
      sqlite3_finalize(stmt);
      return;
    }
    auto& list = kept_[std::string(sql)];
    if (list.size() >= KEPT_PER_TEXT) {
      sqlite3_finalize(stmt);
      return;
    }
    list.push_back(stmt);
  }

  void clear() {
    for (auto& [sql, list] : kept_) {
      for (sqlite3_stmt* stmt : list) sqlite3_finalize(stmt);
    }
    kept_.clear();
  }

  bool on = false;

 private:
  std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> kept_;
};

// ---- Statement ----

void Statement::release() {
  if (!stmt_) return;
  if (cache_) {
    cache_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    db_ = o.db_;
    stmt_ = o.stmt_;
    cache_ = o.cache_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { release(); }

Status Statement::bind(int idx, std::string_view v) {
  if (sqlite3_bind_text64(stmt_, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    return db_error(db_);
  return {};
}

Status Statement::bind(int idx, int64_t v) {
  if (sqlite3_bind_int64(stmt_, idx, v) != SQLITE_OK) return db_error(db_);
  return {};
}

Status Statement::bind(int idx, double v) {
  if (sqlite3_bind_double(stmt_, idx, v) != SQLITE_OK) return db_error(db_);
  return {};
}

Status Statement::bind_blob(int idx, const void* data, size_t size) {
  if (sqlite3_bind_blob64(stmt_, idx, size ? data : "", size, SQLITE_TRANSIENT) != SQLITE_OK)
    return db_error(db_);
  return {};
}

Status Statement::bind_null(int idx) {
  if (sqlite3_bind_null(stmt_, idx) != SQLITE_OK) return db_error(db_);
  return {};
}

Result<bool> Statement::step() {
  if (!sqlite3_stmt_busy(stmt_) && !sqlite3_stmt_readonly(stmt_) &&
      test_hooks::fails(DB_WRITE_POINT)) {
    return injected_write_error();
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_error(db_);
}

Status Statement::exec() {
  for (;;) {
    QN_TRY(bool more, step());
    if (!more) break;
  }
  reset();
  return {};
}

void Statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

// ---- Connection ----

namespace {
void close_watched(sqlite3* db) {
  change_watch::uninstall(db);
  sqlite3_close_v2(db);
}
}  // namespace

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    cache_.reset();
    if (db_) close_watched(db_);
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  cache_.reset();
  if (db_) close_watched(db_);
}

void Connection::CacheDeleter::operator()(StatementCache* cache) const { delete cache; }

bool Connection::keeping_statements() const { return cache_ && cache_->on; }

void Connection::keep_statements(bool on) const {
  if (!cache_) {
    if (!on) return;
    const_cast<Connection*>(this)->cache_.reset(new StatementCache());
  }
  cache_->on = on;
  if (!on) cache_->clear();
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  // SQLite's own unix file layer, nothing of ours beneath it: a failed write of the log fails the
  // commit it belongs to.
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return AppError::database(msg);
  }
  sqlite3_extended_result_codes(db, 1);
  change_watch::install(db);
  return Connection(db);
}

Result<Connection> Connection::open(const std::string& path) {
  return open(path,
              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Statement> Connection::prepare(std::string_view sql) const {
  StatementCache* cache = cache_ && cache_->on ? cache_.get() : nullptr;
  if (cache) {
    if (sqlite3_stmt* kept = cache->take(sql)) return Statement(db_, kept, cache);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                         cache ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr) != SQLITE_OK)
    return db_error(db_);
  return Statement(db_, stmt, cache);
}

Status Connection::exec(const std::string& sql) const {
  if (can_write(sql) && test_hooks::fails(DB_WRITE_POINT)) return injected_write_error();
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return AppError::database(msg, sqlite3_extended_errcode(db_));
  }
  return {};
}

Result<int64_t> Connection::query_i64(const std::string& sql) const {
  QN_TRY(auto stmt, prepare(sql));
  QN_TRY(bool has, stmt.step());
  if (!has) return AppError::database("Query returned no rows");
  return stmt.row().i64(0);
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : ""; }

// ---- Transaction ----

Result<Transaction> Transaction::begin(const Connection& conn, Mode mode) {
  QN_CHECK(conn.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&conn);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!conn_) return {};
  auto st = conn_->exec("COMMIT");
  if (!st) return st;
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (conn_ && conn_->in_transaction()) roll_back(*conn_);
  conn_ = nullptr;
}

}  // namespace qn::db

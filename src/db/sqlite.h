// A thin RAII layer over SQLite: connection, prepared statement, row, transaction.
// Every failure comes back as AppError::Database with SQLite's own message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qn::db {

class Connection;
class StatementCache;

// Test point: a step a test may fail with SQLite's "disk I/O error": the first step of a
// statement that writes, and a script run through Connection::exec that may write.
inline constexpr std::string_view DB_WRITE_POINT = "db.write";

// One result row of a stepping statement; column reads are checked conversions.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool is_null(int col) const;
  Result<std::string> text(int col) const;
  // The text without a copy; valid until the statement steps again or is reset.
  Result<std::string_view> text_view(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<int64_t> i64(int col) const;
  Result<std::optional<int64_t>> opt_i64(int col) const;
  Result<int32_t> i32(int col) const;
  Result<std::optional<int32_t>> opt_i32(int col) const;
  Result<uint32_t> u32(int col) const;
  Result<std::optional<uint32_t>> opt_u32(int col) const;
  Result<double> f64(int col) const;
  Result<std::optional<double>> opt_f64(int col) const;
  Result<std::vector<uint8_t>> blob(int col) const;
  Result<bool> flag(int col) const;
  int column_count() const;

 private:
  AppError type_error(int col, const char* wanted) const;
  sqlite3_stmt* stmt_;
};

class Statement {
 public:
  Statement() = default;
  // `cache`: where the statement goes back, reset, instead of being finalized.
  Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache = nullptr)
      : db_(db), stmt_(stmt), cache_(cache) {}
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_), cache_(o.cache_) {
    o.stmt_ = nullptr;
  }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding is 1-based, as in SQL's ?1.
  Status bind(int idx, std::string_view v);
  Status bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Status bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Status bind(int idx, int64_t v);
  Status bind(int idx, int32_t v) { return bind(idx, static_cast<int64_t>(v)); }
  Status bind(int idx, uint32_t v) { return bind(idx, static_cast<int64_t>(v)); }
  Status bind(int idx, double v);
  Status bind(int idx, bool v) { return bind(idx, static_cast<int64_t>(v ? 1 : 0)); }
  Status bind_blob(int idx, const void* data, size_t size);
  Status bind_null(int idx);
  template <typename T>
  Status bind(int idx, const std::optional<T>& v) {
    return v ? bind(idx, *v) : bind_null(idx);
  }
  // Binds every argument in order, from ?1.
  template <typename... Args>
  Status bind_all(const Args&... args) {
    int idx = 0;
    Status st;
    ((st.ok() ? (void)(st = bind(++idx, args)) : void()), ...);
    return st;
  }

  // true: a row is ready (row()); false: the statement is done.
  Result<bool> step();
  Row row() const { return Row(stmt_); }
  // Runs to completion, ignoring rows.
  Status exec();
  void reset();
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  static Result<Connection> open(const std::string& path, int flags);
  // Read-write, created if missing, URI names, no per-connection mutex.
  static Result<Connection> open(const std::string& path);

  Result<Statement> prepare(std::string_view sql) const;
  // Runs a script of one or more statements as one batch.
  Status exec(const std::string& sql) const;
  // First column of the first row as an integer (for pragmas and counts).
  Result<int64_t> query_i64(const std::string& sql) const;
  int64_t changes() const { return sqlite3_changes64(db_); }
  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
  sqlite3* raw() const { return db_; }
  std::string last_error() const;

  // While on, prepare() hands out statements kept from earlier calls with the same text
  // (reset, bindings cleared) and keeps them again when they are released: for work that runs
  // the same statements thousands of times. Off (the default) finalizes what was kept.
  void keep_statements(bool on) const;
  bool keeping_statements() const;

 private:
  struct CacheDeleter {
    void operator()(StatementCache* cache) const;
  };
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache, CacheDeleter> cache_;
};

// Keeps the connection's prepared statements for the scope's length (an inner scope leaves
// them kept for the outer one).
class KeptStatements {
 public:
  explicit KeptStatements(const Connection& conn) : conn_(conn), outer_(conn.keeping_statements()) {
    conn_.keep_statements(true);
  }
  ~KeptStatements() {
    if (!outer_) conn_.keep_statements(false);
  }
  KeptStatements(const KeptStatements&) = delete;
  KeptStatements& operator=(const KeptStatements&) = delete;

 private:
  const Connection& conn_;
  bool outer_;
};

// A scoped transaction; rolls back unless committed. Writers use Immediate, so a
// read-then-write never fails at once with SQLITE_BUSY behind another writer.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  static Result<Transaction> begin(const Connection& conn, Mode mode = Mode::Immediate);
  Transaction(Transaction&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();
  void rollback();

 private:
  explicit Transaction(const Connection* conn) : conn_(conn) {}
  const Connection* conn_;
};

template <typename T>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};

// Steps a bound statement to the end, mapping each row; the first failure wins and no
// partial list is returned. The statement is reset in every case.
template <typename Mapper>
auto collect_rows(Statement& stmt, Mapper&& map) {
  using R = decltype(map(std::declval<const Row&>()));
  using T = typename ResultValue<R>::type;
  std::vector<T> out;
  for (;;) {
    auto more = stmt.step();
    if (!more) {
      stmt.reset();
      return Result<std::vector<T>>(std::move(more).error());
    }
    if (!*more) break;
    R rec = map(stmt.row());
    if (!rec) {
      stmt.reset();
      return Result<std::vector<T>>(std::move(rec).error());
    }
    out.push_back(std::move(rec).value());
  }
  stmt.reset();
  return Result<std::vector<T>>(std::move(out));
}

// Steps a bound statement to the end, handing each row to `visit`, which answers a Status;
// the first failing step or visit ends it. The statement is reset in every case.
template <typename Visit>
Status for_each_row(Statement& stmt, Visit&& visit) {
  for (;;) {
    auto more = stmt.step();
    // Decided before the error may be moved out of `more`.
    const bool last = !more || !*more;
    Status st = !more ? Status(std::move(more).error()) : *more ? visit(stmt.row()) : Status();
    if (!st.ok() || last) {
      stmt.reset();
      return st;
    }
  }
}

// Converts rows already read, each through a conversion that may fail with its own error.
template <typename In, typename Conv>
auto collect_results(std::vector<In> rows, Conv&& conv) {
  using R = decltype(conv(std::move(rows.front())));
  using T = typename ResultValue<R>::type;
  std::vector<T> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    R rec = conv(std::move(r));
    if (!rec) return Result<std::vector<T>>(std::move(rec).error());
    out.push_back(std::move(rec).value());
  }
  return Result<std::vector<T>>(std::move(out));
}

}  // namespace qn::db

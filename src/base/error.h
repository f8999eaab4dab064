// The one error type of the back end and the Result that carries it.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qn {

enum class ErrorKind {
  Database,
  Pool,
  Migration,
  Io,
  InvalidPath,
  NotFound,
  SecureStorage,
  SecureStorageLocked,
  InvalidInput,
  Oauth,
  BackgroundTask,
  Cancelled,
};

class AppError {
 public:
  AppError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static AppError database(std::string d) { return {ErrorKind::Database, std::move(d)}; }
  // A failure SQLite reported, with its extended result code.
  static AppError database(std::string d, int sqlite_code) {
    AppError e(ErrorKind::Database, std::move(d));
    e.sqlite_code_ = sqlite_code;
    return e;
  }
  static AppError pool(std::string d) { return {ErrorKind::Pool, std::move(d)}; }
  static AppError migration(std::string d) { return {ErrorKind::Migration, std::move(d)}; }
  static AppError io(std::string d) { return {ErrorKind::Io, std::move(d)}; }
  static AppError invalid_path(std::string d) { return {ErrorKind::InvalidPath, std::move(d)}; }
  static AppError not_found(std::string d) { return {ErrorKind::NotFound, std::move(d)}; }
  static AppError secure_storage(std::string d) { return {ErrorKind::SecureStorage, std::move(d)}; }
  static AppError secure_storage_locked(std::string d) {
    return {ErrorKind::SecureStorageLocked, std::move(d)};
  }
  static AppError invalid_input(std::string d) { return {ErrorKind::InvalidInput, std::move(d)}; }
  static AppError oauth(std::string d) { return {ErrorKind::Oauth, std::move(d)}; }
  static AppError background_task(std::string d) {
    return {ErrorKind::BackgroundTask, std::move(d)};
  }
  static AppError cancelled() { return {ErrorKind::Cancelled, {}}; }
  // An I/O failure from errno, worded like the operating system's message.
  static AppError io_errno(int err, const std::string& context = {});

  ErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // SQLite's extended result code for a failure SQLite reported; 0 for every other error (a
  // value the store could not read, say).
  int sqlite_code() const { return sqlite_code_; }
  // Whether the error wraps a lower failure (database, pool, migration, I/O, shell).
  bool has_cause() const;

  // The user-facing text: a fixed prefix followed by the detail.
  std::string text() const;
  // Variant name and payload, for diagnostics only.
  std::string debug() const;
  // The JSON form: one JSON string holding exactly text().
  std::string serialize() const;

 private:
  ErrorKind kind_;
  std::string detail_;
  int sqlite_code_ = 0;
};

const char* error_prefix(ErrorKind kind);
const char* error_kind_name(ErrorKind kind);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const AppError& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  AppError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : e_(std::move(error)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const AppError& error() const& {
    assert(!ok());
    return *e_;
  }
  AppError&& error() && {
    assert(!ok());
    return std::move(*e_);
  }

 private:
  std::optional<AppError> e_;
};

using Status = Result<void>;

}  // namespace qn

#define QN_CONCAT_INNER(a, b) a##b
#define QN_CONCAT(a, b) QN_CONCAT_INNER(a, b)

// The macros take a name to declare and a declaration, neither of which may be parenthesized.
// NOLINTBEGIN(bugprone-macro-parentheses)
// Passes an error on unchanged: QN_TRY(auto conn, pool.get());
#define QN_TRY(decl, expr) QN_TRY_IMPL(QN_CONCAT(qn_try_, __LINE__), decl, expr)
#define QN_TRY_IMPL(tmp, decl, expr)            \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()

// The same for a Result<void>: QN_CHECK(tx.commit());
#define QN_CHECK(expr) QN_CHECK_IMPL(QN_CONCAT(qn_chk_, __LINE__), expr)
#define QN_CHECK_IMPL(tmp, expr)                  \
  do {                                            \
    auto tmp = (expr);                            \
    if (!tmp.ok()) return std::move(tmp).error(); \
  } while (0)
// NOLINTEND(bugprone-macro-parentheses)

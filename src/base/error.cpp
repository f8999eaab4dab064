#include "base/error.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace qn {

// Tables of one line a kind.
// clang-format off
const char* error_prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Database: return "database error: ";
    case ErrorKind::Pool: return "database pool error: ";
    case ErrorKind::Migration: return "migration error: ";
    case ErrorKind::Io: return "io error: ";
    case ErrorKind::InvalidPath: return "invalid path: ";
    case ErrorKind::NotFound: return "not found: ";
    case ErrorKind::SecureStorage: return "secure storage error: ";
    case ErrorKind::SecureStorageLocked: return "secure storage locked: ";
    case ErrorKind::InvalidInput: return "invalid input: ";
    case ErrorKind::Oauth: return "oauth error: ";
    case ErrorKind::BackgroundTask: return "background task error: ";
    case ErrorKind::Cancelled: return "";
  }
  return "";
}

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Database: return "Database";
    case ErrorKind::Pool: return "Pool";
    case ErrorKind::Migration: return "Migration";
    case ErrorKind::Io: return "Io";
    case ErrorKind::InvalidPath: return "InvalidPath";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::SecureStorage: return "SecureStorage";
    case ErrorKind::SecureStorageLocked: return "SecureStorageLocked";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::Oauth: return "Oauth";
    case ErrorKind::BackgroundTask: return "BackgroundTask";
    case ErrorKind::Cancelled: return "Cancelled";
  }
  return "";
}
// clang-format on

AppError AppError::io_errno(int err, const std::string& context) {
  std::string msg = std::strerror(err);
  msg += " (os error " + std::to_string(err) + ")";
  if (!context.empty()) msg = context + ": " + msg;
  return io(std::move(msg));
}

bool AppError::has_cause() const {
  switch (kind_) {
    case ErrorKind::Database:
    case ErrorKind::Pool:
    case ErrorKind::Migration:
    case ErrorKind::Io:
    case ErrorKind::BackgroundTask:
      return true;
    default:
      return false;
  }
}

std::string AppError::text() const {
  if (kind_ == ErrorKind::Cancelled) return "import cancelled";
  return std::string(error_prefix(kind_)) + detail_;
}

std::string AppError::debug() const {
  if (kind_ == ErrorKind::Cancelled) return "Cancelled";
  return std::string(error_kind_name(kind_)) + "(" + nlohmann::json(detail_).dump() + ")";
}

std::string AppError::serialize() const {
  // Invalid UTF-8 in a detail (a file name, say) must not make the error unsendable.
  return nlohmann::json(text()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qn

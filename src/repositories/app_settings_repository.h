// Per-device settings: text values under text keys.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn {

class AppSettingsRepository {
 public:
  // No value for a key that was never set.
  static Result<std::optional<std::string>> get(const db::Connection& conn, const std::string& key);
  // Inserts or replaces.
  static Status set(const db::Connection& conn, const std::string& key, const std::string& value);
  // A missing key is not an error.
  static Status delete_(const db::Connection& conn, const std::string& key);
  // Stores the default when the key is absent, then reads the key back.
  static Result<std::string> get_or_insert(const db::Connection& conn, const std::string& key,
                                           const std::string& default_value);
};

}  // namespace qn

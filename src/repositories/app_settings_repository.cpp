#include "repositories/app_settings_repository.h"

namespace qn {

Result<std::optional<std::string>> AppSettingsRepository::get(const db::Connection& conn,
                                                              const std::string& key) {
  QN_TRY(auto stmt, conn.prepare("SELECT value FROM app_settings WHERE key = ?1"));
  QN_CHECK(stmt.bind(1, key));
  QN_TRY(bool has, stmt.step());
  if (!has) return std::optional<std::string>();
  QN_TRY(auto value, stmt.row().text(0));
  return std::optional<std::string>(std::move(value));
}

Status AppSettingsRepository::set(const db::Connection& conn, const std::string& key,
                                  const std::string& value) {
  QN_TRY(auto stmt, conn.prepare("INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  QN_CHECK(stmt.bind_all(key, value));
  return stmt.exec();
}

Status AppSettingsRepository::delete_(const db::Connection& conn, const std::string& key) {
  QN_TRY(auto stmt, conn.prepare("DELETE FROM app_settings WHERE key = ?1"));
  QN_CHECK(stmt.bind(1, key));
  return stmt.exec();
}

Result<std::string> AppSettingsRepository::get_or_insert(const db::Connection& conn,
                                                         const std::string& key,
                                                         const std::string& default_value) {
  QN_TRY(auto stmt, conn.prepare("INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
                                 "ON CONFLICT(key) DO NOTHING"));
  QN_CHECK(stmt.bind_all(key, default_value));
  QN_CHECK(stmt.exec());
  QN_TRY(auto value, get(conn, key));
  if (!value) return AppError::not_found("app setting " + key + " missing right after insert");
  return std::move(*value);
}

}  // namespace qn

#include "repositories/persona_repository.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "base/uuid.h"
#include "codec/codec.h"
#include "db/statements.h"

namespace qn {

namespace {

constexpr std::string_view PERSONA_COLUMNS =
    "id, name, description, created_at, updated_at, local_updated_at, is_deleted, "
    "target_categories, icon";

std::string select_personas(std::string_view tail) {
  return "SELECT " + std::string(PERSONA_COLUMNS) + " " + std::string(tail);
}

bool is_icon_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

Result<Persona> read_back(const db::Connection& conn, const std::string& id, const char* what) {
  QN_TRY(auto row, PersonaRepository::get(conn, id));
  if (!row) return AppError::not_found("persona " + id + " " + what);
  return std::move(*row);
}

}  // namespace

std::string default_persona_icon() { return "user"; }

std::string normalize_persona_icon(const std::optional<std::string>& icon) {
  if (!icon) return default_persona_icon();
  std::string id = utf8::to_lower(utf8::trim(*icon, utf8::is_white_space));
  if (id.empty() || id.size() > 32 || !std::all_of(id.begin(), id.end(), is_icon_char)) {
    return default_persona_icon();
  }
  return id;
}

std::optional<std::vector<std::string>> normalize_target_categories(
    const std::optional<std::vector<std::string>>& categories) {
  if (!categories) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& entry : *categories) {
    std::string key = utf8::to_upper(utf8::trim(entry, utf8::is_white_space));
    if (key.empty() || std::find(out.begin(), out.end(), key) != out.end()) continue;
    out.push_back(std::move(key));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> PersonaRepository::parse_target_categories(
    const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto parsed = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& e : parsed) {
    if (!e.is_string()) return std::nullopt;
    entries.push_back(e.get<std::string>());
  }
  return normalize_target_categories(entries);
}

Result<std::optional<std::string>> PersonaRepository::serialize_target_categories(
    const std::optional<std::vector<std::string>>& categories) {
  if (!categories) return std::optional<std::string>();
  return std::optional<std::string>(codec::to_json_text(*categories));
}

Result<Persona> PersonaRepository::map_row(const db::Row& row) {
  Persona p;
  QN_TRY(p.id, row.text(0));
  QN_TRY(p.name, row.text(1));
  QN_TRY(p.description, row.opt_text(2));
  QN_TRY(p.created_at, row.text(3));
  QN_TRY(p.updated_at, row.text(4));
  QN_TRY(p.local_updated_at, row.text(5));
  QN_TRY(p.is_deleted, row.flag(6));
  QN_TRY(auto categories, row.opt_text(7));
  p.target_categories = parse_target_categories(categories);
  QN_TRY(auto icon, row.opt_text(8));
  p.icon = normalize_persona_icon(icon);
  return p;
}

Result<std::vector<Persona>> PersonaRepository::list(const db::Connection& conn) {
  QN_TRY(auto stmt,
         conn.prepare(select_personas("FROM personas WHERE is_deleted = 0 ORDER BY created_at "
                                      "DESC")));
  return db::collect_rows(stmt, map_row);
}

Result<std::optional<Persona>> PersonaRepository::get(const db::Connection& conn,
                                                      const std::string& id) {
  QN_TRY(auto stmt,
         conn.prepare(select_personas("FROM personas WHERE id = ?1 AND is_deleted = 0")));
  QN_CHECK(stmt.bind(1, id));
  return db::first_row(stmt, map_row);
}

Result<Persona> PersonaRepository::create(
    const db::Connection& conn, const std::string& name,
    const std::optional<std::string>& description,
    const std::optional<std::vector<std::string>>& target_categories,
    const std::optional<std::string>& icon) {
  const std::string id = new_uuid_v4();
  QN_TRY(auto categories,
         serialize_target_categories(normalize_target_categories(target_categories)));
  QN_TRY(auto stmt, conn.prepare("INSERT INTO personas (id, name, description, "
                                 "target_categories, icon, local_updated_at) VALUES (?1, ?2, "
                                 "?3, ?4, ?5, CURRENT_TIMESTAMP)"));
  QN_CHECK(stmt.bind_all(id, name, description, categories, normalize_persona_icon(icon)));
  QN_CHECK(stmt.exec());
  return read_back(conn, id, "not found after insert");
}

Result<Persona> PersonaRepository::update(
    const db::Connection& conn, const std::string& id, const std::optional<std::string>& name,
    const std::optional<std::string>& description,
    const std::optional<std::vector<std::string>>& target_categories,
    const std::optional<std::string>& icon) {
  QN_TRY(Persona current, read_back(conn, id, "not found"));
  auto categories = target_categories ? normalize_target_categories(target_categories)
                                      : current.target_categories;
  QN_TRY(auto stored_categories, serialize_target_categories(categories));
  QN_TRY(auto stmt, conn.prepare("UPDATE personas SET name = ?1, description = ?2, "
                                 "target_categories = ?3, icon = ?4, updated_at = "
                                 "CURRENT_TIMESTAMP, local_updated_at = CURRENT_TIMESTAMP WHERE "
                                 "id = ?5"));
  QN_CHECK(stmt.bind_all(name.value_or(current.name),
                         description ? description : current.description, stored_categories,
                         icon ? normalize_persona_icon(icon) : current.icon, id));
  QN_CHECK(stmt.exec());
  return read_back(conn, id, "not found after update");
}

Status PersonaRepository::soft_delete(const db::Connection& conn, const std::string& id) {
  QN_TRY(auto stmt, conn.prepare("UPDATE personas SET is_deleted = 1, local_updated_at = "
                                 "CURRENT_TIMESTAMP WHERE id = ?1"));
  QN_CHECK(stmt.bind(1, id));
  return stmt.exec();
}

Result<std::vector<Persona>> PersonaRepository::list_dirty_since(const db::Connection& conn,
                                                                 const std::string& since) {
  QN_TRY(auto stmt, conn.prepare(select_personas("FROM personas WHERE local_updated_at > ?1 "
                                                 "ORDER BY local_updated_at ASC")));
  QN_CHECK(stmt.bind(1, since));
  return db::collect_rows(stmt, map_row);
}

std::string PersonaRepository::merge_synced_sql(std::string_view rows) {
  return "INSERT INTO personas (id, name, description, created_at, updated_at, local_updated_at, "
         "is_deleted, target_categories, icon) " +
         std::string(rows) +
         " ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = "
         "excluded.description, target_categories = excluded.target_categories, icon = "
         "excluded.icon, updated_at = excluded.updated_at, local_updated_at = "
         "excluded.local_updated_at, is_deleted = excluded.is_deleted WHERE "
         "excluded.local_updated_at > personas.local_updated_at";
}

Status PersonaRepository::bind_synced(db::Statement& stmt, const Persona& row) {
  QN_TRY(auto categories,
         serialize_target_categories(normalize_target_categories(row.target_categories)));
  return stmt.bind_all(row.id, row.name, row.description, row.created_at, row.updated_at,
                       row.local_updated_at, row.is_deleted, categories,
                       normalize_persona_icon(row.icon));
}

Result<Persona> PersonaRepository::upsert_from_sync(const db::Connection& conn,
                                                    const Persona& row) {
  QN_TRY(auto stmt, conn.prepare(merge_synced_sql(db::values_placeholders(SYNCED_COLUMNS))));
  QN_CHECK(bind_synced(stmt, row));
  QN_CHECK(stmt.exec());
  QN_TRY(auto back, conn.prepare(select_personas("FROM personas WHERE id = ?1")));
  QN_CHECK(back.bind(1, row.id));
  QN_TRY(auto stored, db::first_row(back, PersonaRepository::map_row));
  if (!stored) return AppError::not_found("persona " + row.id + " not found after upsert");
  return std::move(*stored);
}

}  // namespace qn

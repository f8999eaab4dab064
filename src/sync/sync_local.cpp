#include "sync/sync_local.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <unordered_set>

#include "base/encoding.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "library/storage.h"
#include "repositories/app_settings_repository.h"
#include "repositories/persona_repository.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/prompt_template_repository.h"
#include "repositories/source_image_repository.h"
#include "repositories/sync_record_repository.h"
#include "repositories/tag_translation_repository.h"
#include "repositories/template_folder_repository.h"

namespace qn::sync_local {

namespace fs = std::filesystem;

namespace {

// The largest whole number a double holds exactly with every smaller one: 2^53 - 1.
constexpr double MAX_WHOLE = 9007199254740991.0;

// The shortest decimal text that reads back as the same double, written out without an
// exponent: 2^53 gives all sixteen digits, 1e-7 gives 0.0000001, -1 gives -1.
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));  // [-]d[.ddd]e±XX
  std::string out;
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string digits(1, s[0]);
  if (e > 1) digits.append(s.substr(2, e - 2));
  int exponent = 0;
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  // Digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

// Every row of the seven synced tables, the demo card's aside.
Result<SyncBundleRows> read_synced_rows(const db::Connection& conn) {
  const std::string all;
  SyncBundleRows rows;
  QN_TRY(rows.personas, PersonaRepository::list_dirty_since(conn, all));
  QN_TRY(rows.prompt_chunks, PromptChunkRepository::list_dirty_since(conn, all));
  QN_TRY(rows.persona_source_image_mappings,
         PersonaSourceImageMappingRepository::list_dirty_since(conn, all));
  QN_TRY(rows.source_images, SourceImageRepository::list_dirty_since(conn, all));
  QN_TRY(rows.prompt_templates, PromptTemplateRepository::list_dirty_since(conn, all));
  QN_TRY(rows.template_folders, TemplateFolderRepository::list_dirty_since(conn, all));
  QN_TRY(rows.tag_translations, TagTranslationRepository::list_dirty_since(conn, all));
  return rows;
}

// The host name the kernel reports; none when it gives none or it is not UTF-8.
std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf);
  if (!utf8::is_valid(name)) return std::nullopt;
  return name;
}

}  // namespace

Status check_provider(std::string_view provider) {
  if (utf8::trim(provider, utf8::is_white_space).empty()) {
    return AppError::invalid_input("sync provider must not be empty");
  }
  return {};
}

Result<int64_t> check_whole_number(std::string_view field, double value) {
  // Written so that NaN fails too.
  if (!(value >= 0 && value <= MAX_WHOLE)) {
    return AppError::invalid_input(
        std::string(field) + " must be a non-negative whole number, got " + plain_decimal(value));
  }
  return static_cast<int64_t>(std::round(value));
}

Result<SyncRecord> validate_sync_record(const std::string& provider, const SyncRecordDto& record) {
  QN_CHECK(check_provider(provider));
  if (record.path.empty()) {
    return AppError::invalid_input("sync record path must not be empty");
  }
  QN_CHECK(storage::join_relative_storage_path(record.path));
  const std::string& hash = record.content_sha256;
  bool hex = hash.size() == 64;
  for (size_t i = 0; hex && i < hash.size(); ++i) hex = encoding::hex_digit_value(hash[i]) >= 0;
  if (!hex) {
    return AppError::invalid_input("sync record content_sha256 must be 64 hex characters");
  }
  SyncRecord out;
  QN_TRY(out.size_bytes, check_whole_number("size_bytes", record.size_bytes));
  out.content_sha256 = encoding::ascii_lower(hash);
  if (record.local_mtime_secs) {
    QN_TRY(out.local_mtime_secs, check_whole_number("local_mtime_secs", *record.local_mtime_secs));
  }
  out.provider = provider;
  out.path = record.path;
  out.remote_id = record.remote_id;
  return out;
}

std::optional<LocalFileStat> local_file_stat(const fs::path& app_data_dir,
                                             std::string_view relative_path) {
  auto rel = storage::join_relative_storage_path(relative_path);
  if (!rel.ok()) return std::nullopt;
  const fs::path full = app_data_dir / *rel;
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  LocalFileStat out;
  out.size = static_cast<uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) out.mtime_secs = static_cast<uint64_t>(st.st_mtim.tv_sec);
  return out;
}

Result<SyncRecord> pulled_file_record(const fs::path& app_data_dir, const std::string& provider,
                                      const std::string& path, const std::string& content_sha256,
                                      const std::optional<std::string>& remote_id) {
  auto stat = local_file_stat(app_data_dir, path);
  if (!stat) return AppError::not_found("pulled file " + path + " is not on disk");
  SyncRecordDto dto;
  dto.path = path;
  dto.size_bytes = static_cast<double>(stat->size);
  dto.content_sha256 = content_sha256;
  if (stat->mtime_secs) dto.local_mtime_secs = static_cast<double>(*stat->mtime_secs);
  dto.remote_id = remote_id;
  return validate_sync_record(provider, dto);
}

Status record_pulled_file(const db::Connection& conn, const fs::path& app_data_dir,
                          const std::string& provider, const std::string& path,
                          const std::string& content_sha256,
                          const std::optional<std::string>& remote_id) {
  QN_TRY(auto record, pulled_file_record(app_data_dir, provider, path, content_sha256, remote_id));
  return SyncRecordRepository::upsert(conn, record);
}

CheckpointMap records_by_path(std::vector<SyncRecord> records) {
  CheckpointMap map;
  map.reserve(records.size());
  for (auto& r : records) {
    std::string key = r.path;
    map.insert_or_assign(std::move(key), std::move(r));
  }
  return map;
}

bool needs_upload(const CheckpointMap& checkpoints, const std::string& path,
                  const LocalFileStat& stat) {
  auto it = checkpoints.find(path);
  if (it == checkpoints.end()) return true;
  const SyncRecord& r = it->second;
  if (r.size_bytes < 0 || static_cast<uint64_t>(r.size_bytes) != stat.size) return true;
  if (r.local_mtime_secs.has_value() != stat.mtime_secs.has_value()) return true;
  return r.local_mtime_secs && (*r.local_mtime_secs < 0 ||
                                static_cast<uint64_t>(*r.local_mtime_secs) != *stat.mtime_secs);
}

std::vector<std::string> scope_file_paths(const std::vector<SourceImage>& rows,
                                          bool include_originals, bool include_thumbnails) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> kept;
  auto keep = [&](const std::string& path) {
    if (kept.insert(path).second) out.push_back(path);
  };
  for (const auto& row : rows) {
    if (row.is_deleted) continue;
    if (include_originals) keep(row.image_local_path);
    if (include_thumbnails && row.thumbnail_local_path) keep(*row.thumbnail_local_path);
  }
  return out;
}

Result<SyncLocalSummary> local_sync_summary(const db::Connection& conn,
                                            const fs::path& app_data_dir,
                                            const std::string& provider,
                                            const std::string& push_since, const SyncScope& scope) {
  QN_TRY(auto records, SyncRecordRepository::list(conn, provider));
  const CheckpointMap checkpoints = records_by_path(std::move(records));
  QN_TRY(SyncBundleRows rows, read_synced_rows(conn));

  const BlobStats tables[] = {
      table_blob_stats(rows.personas, push_since),
      table_blob_stats(rows.prompt_chunks, push_since),
      table_blob_stats(rows.persona_source_image_mappings, push_since),
      table_blob_stats(rows.source_images, push_since),
      table_blob_stats(rows.prompt_templates, push_since),
      table_blob_stats(rows.template_folders, push_since),
      table_blob_stats(rows.tag_translations, push_since),
  };

  SyncLocalSummary s;
  uint64_t bundle = SEALED_OVERHEAD_BYTES;
  bool any_row = false;
  bool newer = false;
  for (const auto& t : tables) {
    bundle += t.bytes;
    any_row = any_row || t.rows > 0;
    newer = newer || t.newer;
  }
  if (any_row) {
    s.total_file_count = 1;
    s.total_bytes = static_cast<double>(bundle);
    if (newer) {
      s.pending_file_count = 1;
      s.pending_bytes = static_cast<double>(bundle);
    }
  }

  for (const auto& path :
       scope_file_paths(rows.source_images, scope.include_originals, scope.include_thumbnails)) {
    auto stat = local_file_stat(app_data_dir, path);
    if (!stat) {
      ++s.missing_file_count;
      continue;
    }
    const auto stored = static_cast<double>(stat->size + SEALED_OVERHEAD_BYTES);
    ++s.total_file_count;
    s.total_bytes += stored;
    if (needs_upload(checkpoints, path, *stat)) {
      ++s.pending_file_count;
      s.pending_bytes += stored;
    }
  }
  return s;
}

Result<std::vector<SyncPendingFile>> pending_files(const db::Connection& conn,
                                                   const fs::path& app_data_dir,
                                                   const std::string& provider,
                                                   const SyncScope& scope) {
  QN_TRY(auto records, SyncRecordRepository::list(conn, provider));
  const CheckpointMap checkpoints = records_by_path(std::move(records));
  QN_TRY(auto images, SourceImageRepository::list_dirty_since(conn, ""));
  std::vector<SyncPendingFile> out;
  for (auto& path : scope_file_paths(images, scope.include_originals, scope.include_thumbnails)) {
    auto stat = local_file_stat(app_data_dir, path);
    if (!stat || !needs_upload(checkpoints, path, *stat)) continue;
    SyncPendingFile file;
    file.path = std::move(path);
    file.size_bytes = static_cast<double>(stat->size);
    if (stat->mtime_secs) file.mtime_secs = static_cast<double>(*stat->mtime_secs);
    out.push_back(std::move(file));
  }
  return out;
}

Result<std::vector<std::string>> missing_files(const db::Connection& conn,
                                               const fs::path& app_data_dir,
                                               const SyncScope& scope) {
  QN_TRY(auto images, SourceImageRepository::list_dirty_since(conn, ""));
  std::vector<std::string> out;
  for (auto& path : scope_file_paths(images, scope.include_originals, scope.include_thumbnails)) {
    if (!local_file_stat(app_data_dir, path)) out.push_back(std::move(path));
  }
  return out;
}

std::string_view os_family() {
#if defined(__APPLE__)
  return "macOS";
#elif defined(_WIN32)
  return "Windows";
#else
  return "Linux";
#endif
}

std::string device_name(const std::optional<std::string>& host, std::string_view os) {
  if (host) {
    constexpr std::string_view SUFFIX = ".local";
    std::string_view name = utf8::trim(*host, utf8::is_white_space);
    while (name.ends_with(SUFFIX)) name.remove_suffix(SUFFIX.size());
    name = utf8::trim(name, utf8::is_white_space);
    if (!name.empty()) return std::string(name);
  }
  return std::string(os) + " device";
}

Result<DeviceInfo> ensure_device_identity(const db::Connection& conn) {
  DeviceInfo info;
  QN_TRY(info.device_id, AppSettingsRepository::get_or_insert(conn, "device_id", new_uuid_v4()));
  info.os = os_family();
  info.device_name = device_name(host_name(), info.os);
  return info;
}

}  // namespace qn::sync_local

// The device's own side of sync: checks a checkpoint passes before it is stored, the stat that
// decides whether a file changed since it went up, the local pre-flight (what a sync would
// carry and what is still to upload) and the device's identity.
//
// Nothing here reads or hashes file contents: a file counts as unchanged while its size and
// whole-second modification time equal its checkpoint's, and hashes come from the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "codec/codec.h"
#include "db/sqlite.h"
#include "models/source_image.h"
#include "models/sync_local.h"
#include "models/sync_record.h"

namespace qn::sync_local {

// What every object on the drive weighs beyond its plaintext: the 12-byte initialisation
// vector and the 16-byte authentication tag of its sealing.
inline constexpr uint64_t SEALED_OVERHEAD_BYTES = 28;

// InvalidInput "sync provider must not be empty" for a provider that is blank after trimming
// white space; a provider that passes is used exactly as given.
Status check_provider(std::string_view provider);

// A byte size or time that crossed the interface as a double: from 0 to 2^53 - 1, rounded to
// the nearest whole number (halves away from zero). InvalidInput "<field> must be a
// non-negative whole number, got <value>" otherwise, NaN and infinities included.
Result<int64_t> check_whole_number(std::string_view field, double value);

// The checkpoint to store for `record` on `provider`: the path must be a plain relative
// storage path, the hash 64 hex digits (stored lower-case), the numbers whole and in range.
// The first failing check answers.
Result<SyncRecord> validate_sync_record(const std::string& provider, const SyncRecordDto& record);

// A present regular file under the app data directory.
struct LocalFileStat {
  uint64_t size = 0;
  // Whole seconds since the epoch; none when the system gives none or one before the epoch.
  std::optional<uint64_t> mtime_secs;
  bool operator==(const LocalFileStat&) const = default;
};

// None for a path that is not a plain relative storage path, a missing or unreadable file, a
// directory, a symbolic link (whatever it points at) or anything else that is not a regular
// file. The file is never opened.
std::optional<LocalFileStat> local_file_stat(const std::filesystem::path& app_data_dir,
                                             std::string_view relative_path);

// The checkpoint of a file just downloaded to `path`, with the size and modification time it
// has now. NotFound "pulled file <path> is not on disk" when the stat gives nothing.
Result<SyncRecord> pulled_file_record(const std::filesystem::path& app_data_dir,
                                      const std::string& provider, const std::string& path,
                                      const std::string& content_sha256,
                                      const std::optional<std::string>& remote_id);

// Checkpoints a file just downloaded to `path` (see pulled_file_record).
Status record_pulled_file(const db::Connection& conn, const std::filesystem::path& app_data_dir,
                          const std::string& provider, const std::string& path,
                          const std::string& content_sha256,
                          const std::optional<std::string>& remote_id);

// A provider's checkpoints by path.
using CheckpointMap = std::unordered_map<std::string, SyncRecord>;
CheckpointMap records_by_path(std::vector<SyncRecord> records);

// True unless a checkpoint of exactly this path has the file's size and the same
// modification time (both absent counts as the same).
bool needs_upload(const CheckpointMap& checkpoints, const std::string& path,
                  const LocalFileStat& stat);

// The files of the live image rows in scope, in row order: each row's image path (originals),
// then its thumbnail path when it has one (thumbnails); a text already kept is not kept again.
std::vector<std::string> scope_file_paths(const std::vector<SourceImage>& rows,
                                          bool include_originals, bool include_thumbnails);

// One synced table's share of the metadata bundle: the byte length of its rows as the dirty
// lists answer them, and whether any row changed after push_since (text order).
struct BlobStats {
  uint64_t rows = 0;
  uint64_t bytes = 0;
  bool newer = false;
};
template <typename Row>
BlobStats table_blob_stats(const std::vector<Row>& rows, std::string_view push_since) {
  BlobStats stats;
  std::string json;
  stats.rows = rows.size();
  for (const auto& row : rows) {
    json.clear();
    codec::write(json, row);
    stats.bytes += json.size();
    if (std::string_view(row.local_updated_at) > push_since) stats.newer = true;
  }
  return stats;
}

// The local half of a sync pre-flight. Rows count as one bundle (every row of the seven synced
// tables, pending whole when any row changed after push_since); files in scope count when
// present, and are pending when their checkpoint no longer matches. Sizes are what lands on
// the drive: plaintext plus SEALED_OVERHEAD_BYTES per object.
Result<SyncLocalSummary> local_sync_summary(const db::Connection& conn,
                                            const std::filesystem::path& app_data_dir,
                                            const std::string& provider,
                                            const std::string& push_since, const SyncScope& scope);

// The files the summary counts as pending, with their plaintext size and modification time,
// in the order of scope_file_paths.
Result<std::vector<SyncPendingFile>> pending_files(const db::Connection& conn,
                                                   const std::filesystem::path& app_data_dir,
                                                   const std::string& provider,
                                                   const SyncScope& scope);

// The files the summary counts as missing (a live row's file that is no present regular file),
// in the order of scope_file_paths: what a pull fetches again when the drive holds it.
Result<std::vector<std::string>> missing_files(const db::Connection& conn,
                                               const std::filesystem::path& app_data_dir,
                                               const SyncScope& scope);

// "macOS", "Windows" or "Linux": the family the program is built for.
std::string_view os_family();

// What the device is called: the host name trimmed, without trailing ".local" suffixes and
// trimmed again; "<os> device" when that leaves nothing or there is no host name.
std::string device_name(const std::optional<std::string>& host_name, std::string_view os);

// The installation's id (made and stored in the app setting "device_id" by the first call,
// answered from there ever after), its host name read now, and its operating system.
Result<DeviceInfo> ensure_device_identity(const db::Connection& conn);

}  // namespace qn::sync_local

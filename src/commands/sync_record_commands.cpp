#include "commands/sync_record_commands.h"

#include <algorithm>
#include <limits>

#include "commands/sync_task.h"
#include "repositories/sync_record_repository.h"

namespace qn::commands {

Result<std::vector<SyncRecordDto>> list_sync_records(CommandContext& ctx, std::string provider) {
  QN_CHECK(sync_local::check_provider(provider));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_TRY(auto records, SyncRecordRepository::list(*conn, provider));
  std::vector<SyncRecordDto> out;
  out.reserve(records.size());
  for (auto& r : records) {
    SyncRecordDto dto;
    dto.path = std::move(r.path);
    dto.size_bytes = static_cast<double>(r.size_bytes);
    dto.content_sha256 = std::move(r.content_sha256);
    if (r.local_mtime_secs) dto.local_mtime_secs = static_cast<double>(*r.local_mtime_secs);
    dto.remote_id = std::move(r.remote_id);
    out.push_back(std::move(dto));
  }
  return out;
}

Result<codec::Unit> upsert_sync_record(CommandContext& ctx, std::string provider,
                                       SyncRecordDto record) {
  QN_TRY(auto checked, sync_local::validate_sync_record(provider, record));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(SyncRecordRepository::upsert(*conn, checked));
  return codec::Unit{};
}

Result<codec::Unit> upsert_sync_records(CommandContext& ctx, std::string provider,
                                        std::vector<SyncRecordDto> records) {
  QN_CHECK(sync_local::check_provider(provider));
  std::vector<SyncRecord> checked;
  checked.reserve(records.size());
  for (const auto& record : records) {
    QN_TRY(auto one, sync_local::validate_sync_record(provider, record));
    checked.push_back(std::move(one));
  }
  if (checked.empty()) return codec::Unit{};
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_TRY(auto tx, db::Transaction::begin(*conn));
  for (const auto& record : checked) QN_CHECK(SyncRecordRepository::upsert(*conn, record));
  QN_CHECK(tx.commit());
  return codec::Unit{};
}

Result<uint32_t> delete_sync_records_for_provider(CommandContext& ctx, std::string provider) {
  QN_CHECK(sync_local::check_provider(provider));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_TRY(uint64_t removed, SyncRecordRepository::delete_for_provider(*conn, provider));
  return static_cast<uint32_t>(std::min<uint64_t>(removed, std::numeric_limits<uint32_t>::max()));
}

Result<codec::Unit> record_pulled_file(CommandContext& ctx, std::string provider, std::string path,
                                       std::string content_sha256,
                                       std::optional<std::string> remote_id) {
  return run_sync_file_task(
      ctx, provider, [&](const db::Connection& c, const std::string& dir) -> Result<codec::Unit> {
        QN_CHECK(sync_local::record_pulled_file(c, dir, provider, path, content_sha256, remote_id));
        return codec::Unit{};
      });
}

Result<codec::Unit> record_pulled_files(CommandContext& ctx, std::string provider,
                                        std::vector<SyncRecordDto> files) {
  return run_sync_file_task(
      ctx, provider, [&](const db::Connection& c, const std::string& dir) -> Result<codec::Unit> {
        std::vector<SyncRecord> records;
        records.reserve(files.size());
        for (const auto& file : files) {
          QN_TRY(auto record, sync_local::pulled_file_record(dir, provider, file.path,
                                                             file.content_sha256, file.remote_id));
          records.push_back(std::move(record));
        }
        if (records.empty()) return codec::Unit{};
        QN_TRY(auto tx, db::Transaction::begin(c));
        for (const auto& record : records) QN_CHECK(SyncRecordRepository::upsert(c, record));
        QN_CHECK(tx.commit());
        return codec::Unit{};
      });
}

}  // namespace qn::commands

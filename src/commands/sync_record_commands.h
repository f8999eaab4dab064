// The upload checkpoints as the sync engine reads and writes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "commands/command_context.h"
#include "models/sync_local.h"

namespace qn::commands {

Result<std::vector<SyncRecordDto>> list_sync_records(CommandContext& ctx, std::string provider);
// The record is checked before a connection is taken; a refused one writes nothing.
Result<codec::Unit> upsert_sync_record(CommandContext& ctx, std::string provider,
                                       SyncRecordDto record);
// Every record is checked before a connection is taken, then all are written in one
// transaction: a refused record or a failed write leaves none of them.
Result<codec::Unit> upsert_sync_records(CommandContext& ctx, std::string provider,
                                        std::vector<SyncRecordDto> records);
// Counts above the 32-bit range answer the largest 32-bit value.
Result<uint32_t> delete_sync_records_for_provider(CommandContext& ctx, std::string provider);
// A task: stats the file on the task pool, then checkpoints it.
Result<codec::Unit> record_pulled_file(CommandContext& ctx, std::string provider, std::string path,
                                       std::string content_sha256,
                                       std::optional<std::string> remote_id);
// A task: several pulled files at once, each stat'ed for its size and time (the records' own
// size and time are not used), then all checkpointed in one transaction: a file missing from
// disk or a refused record writes none of them.
Result<codec::Unit> record_pulled_files(CommandContext& ctx, std::string provider,
                                        std::vector<SyncRecordDto> files);

}  // namespace qn::commands

// Table entry points for the secret, system and cache commands; each adapts the call
// context to the service in secure_storage/secrets / app/system_report.
#pragma once

#include <optional>
#include <string>

#include "codec/codec.h"
#include "commands/command_context.h"
#include "models/cache_clear_result.h"
#include "models/enums.h"
#include "models/runtime_info.h"
#include "models/system_specs.h"

namespace qn::commands {

using OptSecret = Result<std::optional<std::string>>;

Result<codec::Unit> cmd_set_api_key(CommandContext& ctx, std::string provider, std::string key);
OptSecret cmd_get_api_key(CommandContext& ctx, std::string provider);
Result<codec::Unit> cmd_delete_api_key(CommandContext& ctx, std::string provider);
Result<bool> cmd_has_api_key(CommandContext& ctx, std::string provider);
Result<SecureStorageStatus> cmd_unlock_secure_storage(CommandContext& ctx);
Result<SecureStorageStatus> cmd_retry_secure_storage_unlock(CommandContext& ctx);
Result<codec::Unit> cmd_set_sync_refresh_token(CommandContext& ctx, std::string provider,
                                               std::string token);
OptSecret cmd_get_sync_refresh_token(CommandContext& ctx, std::string provider);
Result<codec::Unit> cmd_delete_sync_refresh_token(CommandContext& ctx, std::string provider);
Result<bool> cmd_has_sync_refresh_token(CommandContext& ctx, std::string provider);
Result<codec::Unit> cmd_set_sync_e2ee_passphrase(CommandContext& ctx, std::string provider,
                                                 std::string passphrase);
OptSecret cmd_get_sync_e2ee_passphrase(CommandContext& ctx, std::string provider);
Result<codec::Unit> cmd_delete_sync_e2ee_passphrase(CommandContext& ctx, std::string provider);

Result<SystemSpecs> cmd_get_system_specs(CommandContext& ctx);
Result<CacheClearResult> cmd_clear_app_cache(CommandContext& ctx);
Result<RuntimeInfo> cmd_get_runtime_info(CommandContext& ctx);
Result<double> cmd_get_available_disk_gb(CommandContext& ctx);

}  // namespace qn::commands

#include "commands/core_commands.h"

#include "app/state.h"
#include "app/system_report.h"
#include "secure_storage/secrets.h"

namespace qn::commands {

namespace {
Result<codec::Unit> unit(Status st) {
  if (!st.ok()) return std::move(st).error();
  return codec::Unit{};
}
}  // namespace

Result<codec::Unit> cmd_set_api_key(CommandContext& ctx, std::string provider, std::string key) {
  return unit(set_api_key(ctx.state->vault.get(), provider, key));
}
OptSecret cmd_get_api_key(CommandContext& ctx, std::string provider) {
  return get_api_key(ctx.state->vault.get(), provider);
}
Result<codec::Unit> cmd_delete_api_key(CommandContext& ctx, std::string provider) {
  return unit(delete_api_key(ctx.state->vault.get(), provider));
}
Result<bool> cmd_has_api_key(CommandContext& ctx, std::string provider) {
  return has_api_key(ctx.state->vault.get(), provider);
}
Result<SecureStorageStatus> cmd_unlock_secure_storage(CommandContext& ctx) {
  return unlock_secure_storage(ctx.state->vault.get());
}
Result<SecureStorageStatus> cmd_retry_secure_storage_unlock(CommandContext& ctx) {
  return retry_secure_storage_unlock(ctx.state->vault.get());
}
Result<codec::Unit> cmd_set_sync_refresh_token(CommandContext& ctx, std::string provider,
                                               std::string token) {
  return unit(set_sync_refresh_token(ctx.state->vault.get(), provider, token));
}
OptSecret cmd_get_sync_refresh_token(CommandContext& ctx, std::string provider) {
  return get_sync_refresh_token(ctx.state->vault.get(), provider);
}
Result<codec::Unit> cmd_delete_sync_refresh_token(CommandContext& ctx, std::string provider) {
  return unit(delete_sync_refresh_token(ctx.state->vault.get(), provider));
}
Result<bool> cmd_has_sync_refresh_token(CommandContext& ctx, std::string provider) {
  return has_sync_refresh_token(ctx.state->vault.get(), provider);
}
Result<codec::Unit> cmd_set_sync_e2ee_passphrase(CommandContext& ctx, std::string provider,
                                                 std::string passphrase) {
  return unit(set_sync_e2ee_passphrase(ctx.state->vault.get(), provider, passphrase));
}
OptSecret cmd_get_sync_e2ee_passphrase(CommandContext& ctx, std::string provider) {
  return get_sync_e2ee_passphrase(ctx.state->vault.get(), provider);
}
Result<codec::Unit> cmd_delete_sync_e2ee_passphrase(CommandContext& ctx, std::string provider) {
  return unit(delete_sync_e2ee_passphrase(ctx.state->vault.get(), provider));
}

Result<SystemSpecs> cmd_get_system_specs(CommandContext& ctx) {
  return get_system_specs(ctx.shell);
}
Result<CacheClearResult> cmd_clear_app_cache(CommandContext& ctx) {
  return clear_app_cache(ctx.shell);
}
Result<RuntimeInfo> cmd_get_runtime_info(CommandContext& ctx) {
  return get_runtime_info(ctx.shell);
}
Result<double> cmd_get_available_disk_gb(CommandContext& ctx) {
  return get_available_disk_gb(ctx.shell);
}

}  // namespace qn::commands

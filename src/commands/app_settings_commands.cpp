#include "commands/app_settings_commands.h"

#include "app/state.h"
#include "repositories/app_settings_repository.h"

namespace qn::commands {

Result<std::optional<std::string>> get_app_setting(CommandContext& ctx, std::string key) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return AppSettingsRepository::get(*conn, key);
}

Result<codec::Unit> set_app_setting(CommandContext& ctx, std::string key, std::string value) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(AppSettingsRepository::set(*conn, key, value));
  return codec::Unit{};
}

Result<codec::Unit> delete_app_setting(CommandContext& ctx, std::string key) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(AppSettingsRepository::delete_(*conn, key));
  return codec::Unit{};
}

}  // namespace qn::commands

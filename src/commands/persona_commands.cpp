#include "commands/persona_commands.h"

#include "app/state.h"
#include "db/transaction.h"
#include "library/cascade.h"
#include "repositories/persona_repository.h"

namespace qn::commands {

Result<std::vector<Persona>> list_personas(CommandContext& ctx) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return PersonaRepository::list(*conn);
}

Result<Persona> create_persona(CommandContext& ctx, std::string name,
                               std::optional<std::string> description,
                               std::optional<std::vector<std::string>> target_categories,
                               std::optional<std::string> icon) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return PersonaRepository::create(*conn, name, description, target_categories, icon);
}

Result<Persona> update_persona(CommandContext& ctx, std::string id, std::optional<std::string> name,
                               std::optional<std::string> description,
                               std::optional<std::vector<std::string>> target_categories,
                               std::optional<std::string> icon) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return PersonaRepository::update(*conn, id, name, description, target_categories, icon);
}

Result<codec::Unit> delete_persona(CommandContext& ctx, std::string id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(db::run_in_transaction(*conn,
                                  [&] { return cascade::soft_delete_persona_cascade(*conn, id); }));
  return codec::Unit{};
}

}  // namespace qn::commands

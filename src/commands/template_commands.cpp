#include "commands/template_commands.h"

#include "app/state.h"
#include "db/transaction.h"
#include "repositories/prompt_template_repository.h"
#include "repositories/template_folder_repository.h"

namespace qn::commands {

namespace {

// One store call on one pooled connection.
template <typename Op>
auto with_connection(CommandContext& ctx, Op&& op)
    -> decltype(op(std::declval<db::Connection&>())) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return op(*conn);
}

// One store call inside one write transaction on one pooled connection.
template <typename Op>
auto in_transaction(CommandContext& ctx, Op&& op) -> decltype(op(std::declval<db::Connection&>())) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return db::run_in_transaction(*conn, [&] { return op(*conn); });
}

using Templates = PromptTemplateRepository;
using Folders = TemplateFolderRepository;

}  // namespace

Result<PromptTemplate> create_prompt_template(CommandContext& ctx, NewPromptTemplate input) {
  return with_connection(ctx, [&](auto& c) { return Templates::create(c, input); });
}

Result<std::vector<PromptTemplate>> list_prompt_templates(CommandContext& ctx) {
  return with_connection(ctx, [&](auto& c) { return Templates::list(c); });
}

Result<PromptTemplate> update_prompt_template(CommandContext& ctx, std::string id,
                                              UpdatePromptTemplate input) {
  return with_connection(ctx, [&](auto& c) { return Templates::update(c, id, input); });
}

Result<codec::Unit> delete_prompt_template(CommandContext& ctx, std::string id) {
  return with_connection(ctx, [&](auto& c) -> Result<codec::Unit> {
    QN_CHECK(Templates::soft_delete(c, id));
    return codec::Unit{};
  });
}

Result<PromptTemplate> move_prompt_template(CommandContext& ctx, std::string id,
                                            std::optional<std::string> folder_id) {
  return in_transaction(ctx, [&](auto& c) { return Templates::move_to_folder(c, id, folder_id); });
}

Result<PromptTemplate> set_prompt_template_persona(CommandContext& ctx, std::string id,
                                                   std::optional<std::string> persona_id) {
  return with_connection(ctx, [&](auto& c) { return Templates::set_persona(c, id, persona_id); });
}

Result<TemplateFolder> create_template_folder(CommandContext& ctx, NewTemplateFolder input) {
  return in_transaction(ctx, [&](auto& c) { return Folders::create(c, input); });
}

Result<std::vector<TemplateFolder>> list_template_folders(CommandContext& ctx) {
  return with_connection(ctx, [&](auto& c) { return Folders::list(c); });
}

Result<TemplateFolder> rename_template_folder(CommandContext& ctx, std::string id,
                                              std::string name) {
  return in_transaction(ctx, [&](auto& c) { return Folders::rename(c, id, name); });
}

Result<TemplateFolder> move_template_folder(CommandContext& ctx, std::string id,
                                            std::optional<std::string> parent_id) {
  return in_transaction(ctx, [&](auto& c) { return Folders::move_folder(c, id, parent_id); });
}

Result<DeletedFolderSummary> delete_template_folder(CommandContext& ctx, std::string id) {
  return in_transaction(ctx, [&](auto& c) { return Folders::delete_(c, id); });
}

Result<std::vector<PromptTemplate>> list_dirty_prompt_templates(CommandContext& ctx,
                                                                std::string since) {
  return with_connection(ctx, [&](auto& c) { return Templates::list_dirty_since(c, since); });
}

Result<std::vector<TemplateFolder>> list_dirty_template_folders(CommandContext& ctx,
                                                                std::string since) {
  return with_connection(ctx, [&](auto& c) { return Folders::list_dirty_since(c, since); });
}

}  // namespace qn::commands

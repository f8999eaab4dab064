// The commands over prompt templates and their folder tree, and the two dirty-row lists that
// sync reads from those tables. Each borrows one pooled connection for its whole run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "commands/command_context.h"
#include "models/prompt_template.h"
#include "models/template_folder.h"

namespace qn::commands {

Result<PromptTemplate> create_prompt_template(CommandContext& ctx, NewPromptTemplate input);
Result<std::vector<PromptTemplate>> list_prompt_templates(CommandContext& ctx);
Result<PromptTemplate> update_prompt_template(CommandContext& ctx, std::string id,
                                              UpdatePromptTemplate input);
Result<codec::Unit> delete_prompt_template(CommandContext& ctx, std::string id);
// In one transaction, so a failed read-back leaves the template where it was.
Result<PromptTemplate> move_prompt_template(CommandContext& ctx, std::string id,
                                            std::optional<std::string> folder_id);
Result<PromptTemplate> set_prompt_template_persona(CommandContext& ctx, std::string id,
                                                   std::optional<std::string> persona_id);

// The writes run in one transaction each: a failure leaves every folder and template as it was.
Result<TemplateFolder> create_template_folder(CommandContext& ctx, NewTemplateFolder input);
Result<std::vector<TemplateFolder>> list_template_folders(CommandContext& ctx);
Result<TemplateFolder> rename_template_folder(CommandContext& ctx, std::string id,
                                              std::string name);
Result<TemplateFolder> move_template_folder(CommandContext& ctx, std::string id,
                                            std::optional<std::string> parent_id);
Result<DeletedFolderSummary> delete_template_folder(CommandContext& ctx, std::string id);

Result<std::vector<PromptTemplate>> list_dirty_prompt_templates(CommandContext& ctx,
                                                                std::string since);
Result<std::vector<TemplateFolder>> list_dirty_template_folders(CommandContext& ctx,
                                                                std::string since);

}  // namespace qn::commands

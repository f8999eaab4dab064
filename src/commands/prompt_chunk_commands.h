// The eight commands over an image's prompt chunks: save (replace), append (merge), create,
// the three lists, update and delete.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "codec/codec.h"
#include "commands/command_context.h"
#include "models/prompt_chunk.h"

namespace qn::commands {

Result<std::vector<PromptChunk>> save_prompt_chunks(CommandContext& ctx,
                                                    std::string source_image_id,
                                                    std::vector<NewPromptChunk> chunks);
Result<std::vector<PromptChunk>> append_prompt_chunks(CommandContext& ctx,
                                                      std::string source_image_id,
                                                      std::vector<PromptChunkTextUpdate> updates,
                                                      std::vector<NewPromptChunk> creates);
Result<PromptChunk> create_prompt_chunk(CommandContext& ctx, std::string source_image_id,
                                        NewPromptChunk input);
Result<std::vector<PromptChunk>> list_prompt_chunks(CommandContext& ctx,
                                                    std::string source_image_id);
Result<std::vector<PromptChunk>> list_prompt_chunks_by_persona(CommandContext& ctx,
                                                               std::string persona_id);
Result<std::vector<PromptChunk>> list_all_prompt_chunks(CommandContext& ctx);
Result<PromptChunk> update_prompt_chunk(CommandContext& ctx, std::string id, std::string text_en);
Result<codec::Unit> delete_prompt_chunk(CommandContext& ctx, std::string id);

}  // namespace qn::commands

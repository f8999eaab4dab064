#include "models/prompt_template.h"

#include "codec/json_text.h"

namespace qn {

std::string write_stored_tag_list(const std::vector<PromptTemplateTag>& tags) {
  return codec::to_json_text(tags);
}

Result<std::vector<PromptTemplateTag>> read_stored_tag_list(std::string_view text) {
  QN_TRY(auto value, codec::parse_json_ordered(text));
  return codec::read<std::vector<PromptTemplateTag>>(value);
}

}  // namespace qn

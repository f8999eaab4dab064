#include "models/prompt_template.h"

#include <algorithm>

#include "codec/json_scan.h"
#include "codec/json_text.h"

namespace qn {

namespace {

// The tag list as this program writes it, read without a value tree: objects holding only
// text, category and translation, each once. None for anything else, which the full reader
// then decides (older writers' extra keys, the array form, and every error with its text).
std::optional<std::vector<PromptTemplateTag>> read_plain_tag_list(std::string_view text) {
  codec::JsonScanner in(text);
  std::vector<PromptTemplateTag> tags;
  // One object per tag: sized once rather than grown, which a list of thousands feels.
  tags.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '{')));
  if (!in.consume('[')) return std::nullopt;
  if (in.consume(']')) return in.at_end() ? std::optional(std::move(tags)) : std::nullopt;
  std::string_view key;
  do {
    if (!in.consume('{')) return std::nullopt;
    PromptTemplateTag tag;
    bool seen[3] = {false, false, false};
    if (!in.consume('}')) {
      do {
        if (!in.plain_string(key) || !in.consume(':')) return std::nullopt;
        int k = key == "text" ? 0 : key == "category" ? 1 : key == "translation" ? 2 : -1;
        if (k < 0 || seen[k]) return std::nullopt;
        seen[k] = true;
        if (k == 0) {
          if (!in.string(tag.text)) return std::nullopt;
          continue;
        }
        std::optional<std::string>& field = k == 1 ? tag.category : tag.translation;
        if (in.null()) continue;
        field.emplace();
        if (!in.string(*field)) return std::nullopt;
      } while (in.consume(','));
      if (!in.consume('}')) return std::nullopt;
    }
    if (!seen[0]) return std::nullopt;
    tags.push_back(std::move(tag));
  } while (in.consume(','));
  if (!in.consume(']') || !in.at_end()) return std::nullopt;
  return tags;
}

std::optional<std::vector<std::string>> read_plain_string_list(std::string_view text) {
  codec::JsonScanner in(text);
  std::vector<std::string> items;
  if (!in.consume('[')) return std::nullopt;
  if (!in.consume(']')) {
    do {
      if (!in.string(items.emplace_back())) return std::nullopt;
    } while (in.consume(','));
    if (!in.consume(']')) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  return items;
}

}  // namespace

std::string write_stored_tag_list(const std::vector<PromptTemplateTag>& tags) {
  return codec::to_json_text(tags);
}

Result<std::vector<PromptTemplateTag>> read_stored_tag_list(std::string_view text) {
  if (auto plain = read_plain_tag_list(text)) return std::move(*plain);
  QN_TRY(auto value, codec::parse_json_ordered(text));
  return codec::read<std::vector<PromptTemplateTag>>(value);
}

std::string write_stored_text_list(const std::vector<std::string>& items) {
  return codec::to_json_text(items);
}

Result<std::vector<std::string>> read_stored_text_list(std::string_view text) {
  if (auto plain = read_plain_string_list(text)) return std::move(*plain);
  QN_TRY(auto value, codec::parse_json_ordered(text));
  return codec::read<std::vector<std::string>>(value);
}

}  // namespace qn

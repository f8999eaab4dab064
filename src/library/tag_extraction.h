// The tag rule: a chunk's text is a comma-separated list of tags. The page's
// parseChunkKeywords applies the same rule; tests/fixtures/tag_rule_cases.json holds both
// sides to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qn::tag_extraction {

struct ExtractedTag {
  std::string tag_key;  // tag_en lower-cased (full Unicode mapping, final sigma included)
  std::string tag_en;   // the first casing met, as it appears in the text
  bool operator==(const ExtractedTag&) const = default;
};

// Split at every comma; trim white space (Unicode White_Space and U+FEFF); then trim the runs
// of . ; : ! ? at both ends; drop empty pieces; keep the first piece of each key, in order.
std::vector<ExtractedTag> extract_tags(std::string_view text);

// The piece without its leading and trailing runs of . ; : ! ? (white space stays).
std::string_view trim_tag_punctuation(std::string_view piece);

// The piece without leading and trailing white space of the tag rule's set.
std::string_view trim_tag_whitespace(std::string_view piece);

// The locale-independent Unicode lower-case mapping of a tag (root locale, full mappings).
std::string tag_key_of(std::string_view tag);

}  // namespace qn::tag_extraction

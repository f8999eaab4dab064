// The tag rule: a chunk's text is a comma-separated list of tags. The page's
// parseChunkKeywords applies the same rule; tests/fixtures/tag_rule_cases.json holds both
// sides to it.
#pragma once

#include <optional>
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

// Bounds of what a chunk may hold, in code points; the page's chunk rule uses the same numbers.
// No real tag or chunk comes near them; past them a text is a model or a paste gone wrong, and
// stored it would weigh on every later read of the image, the catalogue and the sync.
inline constexpr size_t MAX_TAG_CHARS = 200;
inline constexpr size_t MAX_CHUNK_TEXT_CHARS = 65536;

// Why a chunk text may not be stored ("chunk text is longer than …", "the tag \"…\" is longer
// than …"), or nothing when it may.
std::optional<std::string> chunk_text_problem(std::string_view text);

// How messages name a tag: its first 24 code points, with "…" when that cut it.
std::string tag_name(std::string_view tag);

// Why a translation row may not be stored: its tag key and its text are held to a tag's bound
// ("the tag \"…\" is longer than …", "the translation of \"…\" is longer than …"), or nothing.
std::optional<std::string> translation_problem(std::string_view tag_key, std::string_view text);

// The locale-independent Unicode lower-case mapping of a tag (root locale, full mappings).
std::string tag_key_of(std::string_view tag);

}  // namespace qn::tag_extraction

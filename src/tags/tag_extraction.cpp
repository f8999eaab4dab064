#include "tags/tag_extraction.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <unordered_set>

#include "base/utf8.h"

namespace qn::tag_extraction {
namespace {

// Unicode White_Space plus U+FEFF: the page trims the byte-order mark and the store must give
// the same key, so both sides trim exactly this set.
bool is_tag_whitespace(char32_t c) { return utf8::is_white_space(c) || c == 0xFEFF; }

bool is_edge_punctuation(char c) {
  return c == '.' || c == ';' || c == ':' || c == '!' || c == '?';
}

}  // namespace

std::string_view trim_tag_whitespace(std::string_view piece) {
  return utf8::trim(piece, is_tag_whitespace);
}

std::string_view trim_tag_punctuation(std::string_view piece) {
  size_t begin = 0;
  size_t end = piece.size();
  while (begin < end && is_edge_punctuation(piece[begin])) ++begin;
  while (end > begin && is_edge_punctuation(piece[end - 1])) --end;
  return piece.substr(begin, end - begin);
}

std::string tag_key_of(std::string_view tag) {
  std::string key;
  icu::StringByteSink<std::string> sink(&key, static_cast<int32_t>(tag.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no Turkish or Lithuanian rules, whatever the process locale is.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(tag.data(), static_cast<int32_t>(tag.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    // Only a text too large for ICU gets here; the ASCII mapping keeps the key usable.
    key.assign(tag);
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

std::vector<ExtractedTag> extract_tags(std::string_view text) {
  std::vector<ExtractedTag> tags;
  std::unordered_set<std::string> seen;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece =
        trim_tag_punctuation(trim_tag_whitespace(text.substr(start, comma - start)));
    if (!piece.empty()) {
      std::string key = tag_key_of(piece);
      if (seen.insert(key).second) tags.push_back({std::move(key), std::string(piece)});
    }
    start = comma + 1;
  }
  return tags;
}

namespace {

// "<what> \"<tag_name(named)>\" is longer than 200 characters" when `text` is.
std::optional<std::string> past_tag_bound(std::string_view what, std::string_view named,
                                          std::string_view text) {
  if (utf8::length(text) <= MAX_TAG_CHARS) return std::nullopt;
  return std::string(what) + " \"" + tag_name(named) + "\" is longer than " +
         std::to_string(MAX_TAG_CHARS) + " characters";
}

}  // namespace

std::string tag_name(std::string_view tag) {
  std::string name(utf8::prefix(tag, 24));
  if (name.size() < tag.size()) name += "…";
  return name;
}

std::optional<std::string> chunk_text_problem(std::string_view text) {
  if (utf8::length(text) > MAX_CHUNK_TEXT_CHARS) {
    return "chunk text is longer than " + std::to_string(MAX_CHUNK_TEXT_CHARS) + " characters";
  }
  for (const ExtractedTag& tag : extract_tags(text)) {
    if (auto problem = past_tag_bound("the tag", tag.tag_en, tag.tag_en)) return problem;
  }
  return std::nullopt;
}

std::optional<std::string> translation_problem(std::string_view tag_key, std::string_view text) {
  if (auto problem = past_tag_bound("the tag", tag_key, tag_key)) return problem;
  return past_tag_bound("the translation of", tag_key, text);
}

}  // namespace qn::tag_extraction

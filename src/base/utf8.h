// Small UTF-8 helpers over ICU's macros: walking code points and repairing ill-formed text.
#pragma once

#include <string>
#include <string_view>

namespace qn::utf8 {

// The code point at s[i], advancing i past it; an ill-formed sequence gives U+FFFD and
// advances past the bytes ICU counts as one error.
char32_t next(std::string_view s, size_t& i);
// The code point that ends just before s[i], moving i back to its start; U+FFFD as above.
char32_t previous(std::string_view s, size_t& i);

void append(std::string& out, char32_t cp);
bool is_valid(std::string_view s);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string to_valid(std::string_view s);

// The Unicode White_Space property: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);
// The text without the leading and trailing code points for which `drop` holds.
std::string_view trim(std::string_view s, bool (*drop)(char32_t));
// The text without the trailing ones only.
std::string_view trim_end(std::string_view s, bool (*drop)(char32_t));
// The first `n` code points of the text (all of it when it is shorter).
std::string_view prefix(std::string_view s, size_t n);
// Number of code points (an ill-formed sequence counts as the one U+FFFD it reads as).
size_t length(std::string_view s);
// Unicode's full case mappings in the root locale ("ß" upper-cases to "SS").
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

}  // namespace qn::utf8

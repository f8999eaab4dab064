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

// The text without the code points of Unicode's White_Space property at either end.
std::string_view trim_white_space(std::string_view s);
// Unicode's full case mappings in the root locale ("ß" upper-cases to "SS").
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

}  // namespace qn::utf8

#include "base/utf8.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace qn::utf8 {
namespace {
constexpr char32_t kReplacement = 0xFFFD;
const std::uint8_t* bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}
}  // namespace

char32_t next(std::string_view s, size_t& i) {
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(bytes(s), at, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(at);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

char32_t previous(std::string_view s, size_t& i) {
  int32_t at = static_cast<int32_t>(i);
  UChar32 c;
  U8_PREV(bytes(s), 0, at, c);
  i = static_cast<size_t>(at);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

void append(std::string& out, char32_t cp) {
  std::uint8_t buf[U8_MAX_LENGTH];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, U8_MAX_LENGTH, static_cast<UChar32>(cp), error);
  if (error) return append(out, kReplacement);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
}

bool is_valid(std::string_view s) {
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c;
    U8_NEXT(bytes(s), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid(std::string_view s) {
  if (is_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) append(out, next(s, i));
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_end(std::string_view s, bool (*drop)(char32_t)) {
  size_t end = s.size();
  while (end > 0) {
    size_t before = end;
    if (!drop(previous(s, before))) break;
    end = before;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s, bool (*drop)(char32_t)) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t after = begin;
    if (!drop(next(s, after))) break;
    begin = after;
  }
  return trim_end(s.substr(begin), drop);
}

std::string_view prefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) next(s, i);
  return s.substr(0, i);
}

size_t length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

namespace {
// `upper` picks the mapping; "" is the root locale, whatever the process locale is.
std::string map_case(std::string_view s, bool upper) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::StringPiece in(s.data(), static_cast<int32_t>(s.size()));
  if (upper) {
    icu::CaseMap::utf8ToUpper("", 0, in, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, in, sink, nullptr, status);
  }
  if (U_FAILURE(status)) {
    // Only a text too large for ICU gets here; the ASCII mapping keeps it usable.
    out.assign(s);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}
}  // namespace

std::string to_upper(std::string_view s) { return map_case(s, true); }
std::string to_lower(std::string_view s) { return map_case(s, false); }

}  // namespace qn::utf8

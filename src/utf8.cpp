#include "utf8.h"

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

}  // namespace qn::utf8

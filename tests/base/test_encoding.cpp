// The byte helpers every module shares: the hex digit, the two percent-decoders (strict: a
// malformed escape is an error; lenient: it is kept as written) and the ASCII case folding.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/encoding.h"

namespace qn::encoding {
namespace {

TEST(HexDigit, EveryDigitOfEitherCaseAndNothingElse) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    int expected = -1;
    if (c >= '0' && c <= '9') expected = c - '0';
    if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
    EXPECT_EQ(hex_digit_value(ch), expected) << "byte " << c;
  }
}

// One row per input: what the strict decoder answers (none for an error) and what the lenient
// one answers. The two agree on every well-formed input.
TEST(PercentDecode, StrictAndLenientSideBySide) {
  struct Case {
    const char* why;
    std::string in;
    std::optional<std::string> strict;
    std::string lenient;
  };
  const Case cases[] = {
      {"empty", "", "", ""},
      {"no escapes", "/home/a b.png", "/home/a b.png", "/home/a b.png"},
      {"lower-case escape", "%2fhome", "/home", "/home"},
      {"upper-case escape", "%2Fhome", "/home", "/home"},
      {"escapes side by side", "%41%42%43", "ABC", "ABC"},
      {"a decoded percent is not decoded again", "%2541", "%41", "%41"},
      {"a NUL byte", "a%00b", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a high byte", "%E2%82%AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"plus stays a plus", "a+b", "a+b", "a+b"},
      {"bare percent at the end", "100%", std::nullopt, "100%"},
      {"one digit at the end", "a%4", std::nullopt, "a%4"},
      {"non-hex first digit", "%G1x", std::nullopt, "%G1x"},
      {"non-hex second digit", "%1Gx", std::nullopt, "%1Gx"},
      {"a malformed escape before a good one", "%%41", std::nullopt, "%A"},
      {"a good escape before a malformed one", "%41%", std::nullopt, "A%"},
      {"escape exactly at the end", "x%2F", "x/", "x/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in), c.strict) << c.why;
    EXPECT_EQ(percent_decode_lenient(c.in), c.lenient) << c.why;
  }
}

TEST(AsciiCase, FoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"png", "PNG", true},
      {"Content-Type", "content-type", true},
      {"LPT", "lpt", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"abc", "ab", false},
      // Only A-Z fold: punctuation next to the letters in ASCII and UTF-8 bytes do not.
      {"@[`{", "`{@[", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é
      {"\xC3\xA9", "\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iequals_ascii(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(iequals_ascii(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(ascii_lower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_lower('['), '[');
}

}  // namespace
}  // namespace qn::encoding

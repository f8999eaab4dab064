#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "tags/tag_extraction.h"

namespace qn::tag_extraction {

// Shows failing tags as JSON strings, so invisible characters are readable.
void PrintTo(const ExtractedTag& t, std::ostream* os) {
  *os << "{"
      << nlohmann::json(t.tag_key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
      << ", "
      << nlohmann::json(t.tag_en).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
      << "}";
}

namespace {

// The same cases the page's parseChunkKeywords runs: both sides must give these tags.
TEST(TagRule, SharedCasesWithThePage) {
  auto cases = nlohmann::json::parse(test::read_file(QN_FIXTURES_DIR "/tag_rule_cases.json"));
  ASSERT_TRUE(cases.is_array());
  ASSERT_GT(cases.size(), 30u);
  for (const auto& c : cases) {
    std::vector<ExtractedTag> expected;
    for (const auto& t : c.at("tags")) {
      expected.push_back({t.at("key").get<std::string>(), t.at("tag").get<std::string>()});
    }
    EXPECT_EQ(extract_tags(c.at("text").get<std::string>()), expected)
        << c.at("name").get<std::string>();
  }
}

TEST(TagRule, KeysAreAlwaysTheLowerCasedDisplayText) {
  auto cases = nlohmann::json::parse(test::read_file(QN_FIXTURES_DIR "/tag_rule_cases.json"));
  for (const auto& c : cases) {
    for (const auto& t : extract_tags(c.at("text").get<std::string>())) {
      EXPECT_EQ(t.tag_key, tag_key_of(t.tag_en));
      EXPECT_NE(c.at("text").get<std::string>().find(t.tag_en), std::string::npos)
          << "display text is a substring of the input";
    }
  }
}

TEST(TagRule, IllFormedUtf8NeverBreaksTheRule) {
  // Not reachable through JSON, but a text read from an old database might hold anything.
  const std::string text = "ok, \xff\xfe bad \xc3, tail\xe2\x82";
  auto tags = extract_tags(text);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].tag_en, "ok");
  EXPECT_EQ(tags[1].tag_en, "\xff\xfe bad \xc3");
  EXPECT_EQ(tags[2].tag_en, "tail\xe2\x82");
}

TEST(TagRule, LocaleOfTheProcessDoesNotChangeKeys) {
  // Under a Turkish default locale, I would become a dotless ı; the root mapping is used always.
  UErrorCode status = U_ZERO_ERROR;
  const std::string before = uloc_getDefault();
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(tag_key_of("I"), "i");
  EXPECT_EQ(tag_key_of("\xc4\xb0"), "i\xcc\x87");  // İ -> i + U+0307
  uloc_setDefault(before.c_str(), &status);
}

TEST(TagRule, LongTextStaysFast) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "Tag " + std::to_string(i % 5000) + " , ";
  text += std::string(100000, ' ') + "end" + std::string(100000, '.');
  auto tags = extract_tags(text);
  ASSERT_EQ(tags.size(), 5001u);
  EXPECT_EQ(tags.back().tag_en, "end");
}

TEST(TagRule, PunctuationTrimKeepsCoveredWhiteSpace) {
  EXPECT_EQ(trim_tag_punctuation("?! a !?"), " a ");
  EXPECT_EQ(trim_tag_punctuation(".;:!?"), "");
  EXPECT_EQ(trim_tag_punctuation("a.b"), "a.b");
  EXPECT_EQ(trim_tag_whitespace("\xef\xbb\xbf x \xc2\x85"), "x");
}

}  // namespace
}  // namespace qn::tag_extraction

// Record readers and writers: every failure text, both JSON forms, and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "codec/codec.h"
#include "codec/json_text.h"
#include "models/cache_clear_result.h"
#include "models/demo_seed.h"
#include "models/enums.h"
#include "models/persona.h"
#include "models/persona_source_image_mapping.h"
#include "models/prompt_chunk.h"
#include "models/prompt_template.h"
#include "models/runtime_info.h"
#include "models/source_image.h"
#include "models/sync_local.h"
#include "models/system_specs.h"
#include "models/tag_embedding.h"
#include "models/tag_translation.h"
#include "models/template_folder.h"
#include "models/thumbnail_backfill_report.h"
#include "models/token_usage.h"

namespace qn {
namespace {

// Turns literal JSON into a value for the readers under test. A bad literal is recorded as a
// failure here and gives a null value, so the caller still runs on and reports too.
nlohmann::json parse(const std::string& text) {
  auto v = codec::parse_json(text);
  // EXPECT rather than ASSERT: the fatal form returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : nlohmann::json();
}

// "" when the text reads, else the reader's failure text.
template <typename T>
std::string read_text(const std::string& json_text) {
  // Only detail() is compared. As the parser tests below show, text() puts "invalid input: " in
  // front of it, so expected strings here leave that prefix out.
  auto r = codec::read<T>(parse(json_text));
  return r.ok() ? std::string() : r.error().detail();
}

// One row of the reader table. The record type is hidden behind the function, so rows for
// different types can share one suite.
struct ReadCase {
  const char* what;
  std::function<std::string(const std::string&)> reader;
  // JSON text, parsed before the reader sees it, so it has to be well formed. Malformed text
  // belongs in the Parser tests.
  std::string input;
  std::string expected;  // "" means it reads
};

// Wraps read_text for one T in a std::function. This erases the type: reader<Persona>() and
// reader<SyncScope>() both fit the same field of ReadCase.
template <typename T>
std::function<std::string(const std::string&)> reader() {
  return [](const std::string& s) { return read_text<T>(s); };
}

const char* SCOPE_OK = R"({"includeOriginals":true,"includeThumbnails":false})";

// Has no members of its own; it exists to give TEST_P its parameter type.
class ReaderTexts : public ::testing::TestWithParam<ReadCase> {};

// Compares the whole message, so changing a word, a quote mark or a number format in a reader
// breaks its row. A row that should read but fails shows the reader's message as the actual value.
TEST_P(ReaderTexts, ReadOrFailWithTheExactText) {
  const auto& c = GetParam();
  EXPECT_EQ(c.reader(c.input), c.expected) << c.what << ": " << c.input;
}

// Seven elements with the bracket left open, so each use closes it itself or appends more. The two
// elements left out are the target categories and the icon. It is a std::string because two plain
// literals cannot be joined with +.
const std::string PERSONA7 = R"(["p","n",null,"c","u","l",false)";
// Thirteen of the fourteen elements, again without the closing bracket. The one left out is the
// last, isDemo, which may be absent.
const std::string IMAGE13 = R"(["i","images/i.png",null,1,2,3,null,null,null,null,"c","l",false)";
// Members without braces and without limit, so each row supplies its own limit. -1 and 4294967296
// are integers outside the range and give "invalid value", while 4294967295 is the largest
// accepted. 2.5, 5.0 and 1e3 are refused by type, even where the number is whole. An integer too
// big for 64 bits is parsed as floating point, so it is also refused by type.
const std::string VSI = R"("unmappedOnly":false,"tags":[],"matchMode":"AND","subjectTypes":[])";

// Object members are checked in sorted key order, not text order: with "tags":5 before
// "limit":true, the boolean is reported. Present members are checked before absent ones are looked
// for, so {"tags":[],"limit":"x"} fails on the string, not on unmappedOnly. For a short array the
// number is the zero-based position of the first required element that is lacking. The template of
// five reports 7, since positions 5 and 6 may be left out; the persona of six reports 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTexts,
    ::testing::Values(
        // One case a block: name and reader, input, expected message.
        // clang-format off
        ReadCase{"scope reads", reader<SyncScope>(), SCOPE_OK, ""},
        ReadCase{"missing field", reader<SyncScope>(), R"({"includeOriginals":true})",
                 "missing field `includeThumbnails`"},
        ReadCase{"array too short", reader<SyncScope>(), "[true]",
                 "invalid length 1, expected struct SyncScope with 2 elements"},
        ReadCase{"array too long", reader<SyncScope>(), "[true,false,true]",
                 "invalid length 3, expected fewer elements in array"},
        ReadCase{"array form reads", reader<SyncScope>(), "[true,false]", ""},
        ReadCase{"not a record", reader<SyncScope>(), "true",
                 "invalid type: boolean `true`, expected struct SyncScope"},
        ReadCase{"string is not a record", reader<SyncScope>(), R"("x\"y")",
                 R"(invalid type: string "x\"y", expected struct SyncScope)"},
        ReadCase{"extra keys ignored, whatever their value", reader<SyncScope>(),
                 R"({"includeOriginals":true,"includeThumbnails":false,"x":{"a":[1]},"y":[]})",
                 ""},
        ReadCase{"repeated key refused", reader<SyncScope>(),
                 R"({"includeOriginals":true,"includeOriginals":false,"includeThumbnails":true})",
                 "duplicate field `includeOriginals`"},
        ReadCase{"repeated unknown key ignored", reader<SyncScope>(),
                 R"({"includeOriginals":true,"includeThumbnails":true,"z":1,"z":2})", ""},
        ReadCase{"snake_case key is unknown", reader<NewPromptChunk>(),
                 R"({"category":"A","text_en":"x","confidence":1})", "missing field `textEn`"},
        ReadCase{"u32 -1", reader<VaultSearchInput>(), "{" + VSI + R"(,"limit":-1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"u32 2^32", reader<VaultSearchInput>(), "{" + VSI + R"(,"limit":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"u32 2.5", reader<VaultSearchInput>(), "{" + VSI + R"(,"limit":2.5})",
                 "invalid type: floating point `2.5`, expected u32"},
        ReadCase{"u32 5.0", reader<VaultSearchInput>(), "{" + VSI + R"(,"limit":5.0})",
                 "invalid type: floating point `5.0`, expected u32"},
        ReadCase{"u32 1e3", reader<VaultSearchInput>(), "{" + VSI + R"(,"limit":1e3})",
                 "invalid type: floating point `1000.0`, expected u32"},
        ReadCase{"u32 beyond 64 bits", reader<VaultSearchInput>(),
                 "{" + VSI + R"(,"limit":100000000000000000000})",
                 "invalid type: floating point `1e+20`, expected u32"},
        ReadCase{"u32 max", reader<VaultSearchInput>(), "{" + VSI + R"(,"limit":4294967295})",
                 ""},
        ReadCase{"u32 null", reader<VaultSearchInput>(), "{" + VSI + R"(,"limit":null})",
                 "invalid type: null, expected u32"},
        ReadCase{"limit sorts before tags", reader<VaultSearchInput>(),
                 R"({"unmappedOnly":false,"tags":5,"matchMode":"AND","subjectTypes":[],"limit":true})",
                 "invalid type: boolean `true`, expected u32"},
        ReadCase{"upper case sorts first", reader<VaultSearchInput>(),
                 R"({"unmappedOnly":1,"matchMode":2,"tags":[],"subjectTypes":[],"limit":1})",
                 "invalid type: integer `2`, expected a string"},
        ReadCase{"missing key after present members", reader<VaultSearchInput>(),
                 R"({"tags":[],"limit":"x"})", "invalid type: string \"x\", expected u32"},
        ReadCase{"first missing in field order", reader<VaultSearchInput>(), R"({})",
                 "missing field `unmappedOnly`"},
        ReadCase{"bool refuses 1", reader<PromptChunk>(),
                 R"({"id":"i","sourceImageId":"s","category":"c","textEn":"t","confidence":1,"createdAt":"c","localUpdatedAt":"l","isDeleted":1})",
                 "invalid type: integer `1`, expected a boolean"},
        ReadCase{"double refuses null", reader<PromptChunk>(),
                 R"({"id":"i","sourceImageId":"s","category":"c","textEn":"t","confidence":null,"createdAt":"c","localUpdatedAt":"l","isDeleted":false})",
                 "invalid type: null, expected f64"},
        ReadCase{"double takes an integer", reader<PromptChunk>(),
                 R"({"id":"i","sourceImageId":"s","category":"c","textEn":"t","confidence":1,"createdAt":"c","localUpdatedAt":"l","isDeleted":false})",
                 ""},
        ReadCase{"i32 overflow", reader<NewTagEmbedding>(),
                 R"({"tagKey":"k","tagText":"t","modelId":"m","dim":2147483648,"embedding":[]})",
                 "invalid value: integer `2147483648`, expected i32"},
        ReadCase{"i32 min", reader<NewTagEmbedding>(),
                 R"({"tagKey":"k","tagText":"t","modelId":"m","dim":-2147483648,"embedding":[]})",
                 ""},
        ReadCase{"byte 256", reader<NewTagEmbedding>(),
                 R"({"tagKey":"k","tagText":"t","modelId":"m","dim":1,"embedding":[1,256]})",
                 "invalid value: integer `256`, expected u8"},
        ReadCase{"bytes not an array", reader<NewTagEmbedding>(),
                 R"({"tagKey":"k","tagText":"t","modelId":"m","dim":1,"embedding":"ab"})",
                 "invalid type: string \"ab\", expected a sequence"},
        ReadCase{"persona icon default", reader<Persona>(),
                 R"({"id":"p","name":"n","createdAt":"c","updatedAt":"u","localUpdatedAt":"l","isDeleted":false})",
                 ""},
        ReadCase{"persona icon null refused", reader<Persona>(),
                 R"({"id":"p","name":"n","createdAt":"c","updatedAt":"u","localUpdatedAt":"l","isDeleted":false,"icon":null})",
                 "invalid type: null, expected a string"},
        ReadCase{"persona of 7", reader<Persona>(), PERSONA7 + "]", ""},
        ReadCase{"persona of 8", reader<Persona>(), PERSONA7 + R"(,["SUBJECT"]])", ""},
        ReadCase{"persona of 9", reader<Persona>(), PERSONA7 + R"(,null,"camera"])", ""},
        ReadCase{"persona of 6", reader<Persona>(), R"(["p","n",null,"c","u","l"])",
                 "invalid length 6, expected struct Persona with 9 elements"},
        ReadCase{"persona of 10", reader<Persona>(), PERSONA7 + R"(,null,"camera",1])",
                 "invalid length 10, expected fewer elements in array"},
        ReadCase{"image of 13", reader<SourceImage>(), IMAGE13 + "]", ""},
        ReadCase{"image of 2", reader<SourceImage>(), R"(["i","p"])",
                 "invalid length 2, expected struct SourceImage with 14 elements"},
        ReadCase{"template of 5", reader<PromptTemplate>(), R"(["i","t",null,[],[]])",
                 "invalid length 7, expected struct PromptTemplate with 11 elements"},
        ReadCase{"bundle without translations", reader<SyncBundleRows>(),
                 R"({"personas":[],"sourceImages":[],"promptChunks":[],"personaSourceImageMappings":[],"templateFolders":[],"promptTemplates":[]})",
                 ""},
        ReadCase{"bundle translations null", reader<SyncBundleRows>(),
                 R"({"personas":[],"sourceImages":[],"promptChunks":[],"personaSourceImageMappings":[],"templateFolders":[],"promptTemplates":[],"tagTranslations":null})",
                 "invalid type: null, expected a sequence"},
        ReadCase{"bundle without templates", reader<SyncBundleRows>(),
                 R"({"personas":[],"sourceImages":[],"promptChunks":[],"personaSourceImageMappings":[],"templateFolders":[]})",
                 "missing field `promptTemplates`"},
        ReadCase{"nested failure reported bare", reader<SyncBundleRows>(),
                 R"({"personas":[)" + PERSONA7 + R"(],)" + PERSONA7 +
                     R"(],{"id":"p3","createdAt":"c","updatedAt":"u","localUpdatedAt":"l","isDeleted":false}],"sourceImages":[],"promptChunks":[],"personaSourceImageMappings":[],"templateFolders":[],"promptTemplates":[]})",
                 "missing field `name`"},
        ReadCase{"folder array puts parent first", reader<NewTemplateFolder>(), R"([null,"n"])",
                 ""},
        ReadCase{"kind json", reader<ExportFileKind>(), R"("json")", ""},
        ReadCase{"kind case-sensitive", reader<ExportFileKind>(), R"("JSON")",
                 "unknown variant `JSON`, expected `json` or `csv`"},
        ReadCase{"kind number", reader<ExportFileKind>(), "3",
                 "invalid type: integer `3`, expected string or map"},
        ReadCase{"kind map form", reader<ExportFileKind>(), R"({"csv":null})", ""},
        ReadCase{"kind map of two", reader<ExportFileKind>(), R"({"csv":null,"json":null})",
                 "invalid value: map, expected map with a single key"},
        ReadCase{"string list", reader<std::vector<std::string>>(), R"(["a",1])",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"usage log optional duration", reader<NewTokenUsageLog>(),
                 R"({"provider":"p","modelName":"m","feature":"f","promptTokens":1,"completionTokens":2,"totalTokens":3})",
                 ""},
        ReadCase{"demo seed of 4", reader<DemoSeedInput>(), R"(["d","n","{}",null])",
                 "invalid length 4, expected struct DemoSeedInput with 5 elements"}),
    // clang-format on
    [](const ::testing::TestParamInfo<ReadCase>& info) {
      std::string n;
      // GoogleTest accepts only letters, digits and underscores in a test name, so every other
      // character becomes an underscore: "u32 2.5" gives "u32_2_5". Names must also be unique, so
      // two labels may not differ in punctuation alone.
      for (const char* p = info.param.what; *p; ++p) n += std::isalnum(*p) ? *p : '_';
      return n;
    });

// The table above shows only that an input reads; this test checks the values that come out,
// including the defaults for what was left out.
TEST(ReaderValues, ArrayAndObjectFormsGiveTheSameRecord) {
  auto a = codec::read<Persona>(parse(PERSONA7 + "]"));
  auto o = codec::read<Persona>(parse(
      R"({"id":"p","name":"n","description":null,"createdAt":"c","updatedAt":"u","localUpdatedAt":"l","isDeleted":false})"));
  // Stops the test before a failed result is dereferenced below.
  ASSERT_TRUE(a.ok() && o.ok());
  EXPECT_EQ(*a, *o);
  // Neither input holds an icon, so "user" comes from the reader's default. Target categories,
  // also left out, stay unset.
  EXPECT_EQ(a->icon, "user");
  EXPECT_EQ(a->target_categories, std::nullopt);
  auto img = codec::read<SourceImage>(parse(IMAGE13 + "]"));
  ASSERT_TRUE(img.ok());
  // The array stops before isDemo, so this is the default for a missing last element.
  EXPECT_FALSE(img->is_demo);
  // The fourth element of IMAGE13. The three numbers there are 1, 2 and 3, so a shift by one
  // position would show.
  EXPECT_EQ(img->width, 1u);
  auto scope = codec::read<SyncScope>(parse("[true,false]"));
  ASSERT_TRUE(scope.ok());
  // The two flags differ in the input, so reading them in the wrong order would fail here.
  EXPECT_TRUE(scope->include_originals);
  EXPECT_FALSE(scope->include_thumbnails);
}

// Fixes the exact bytes written: no spaces, keys in field order, and unset optionals written as
// null instead of being left out.
TEST(Writer, CompactFieldOrderNullsAndNumbers) {
  // Only the four text fields are set; everything else in the expected text shows how a default
  // value is written. The slashes in the path stay unescaped.
  SourceImage img;
  img.id = "i";
  img.image_local_path = "/a/b.png";
  img.created_at = "c";
  img.local_updated_at = "l";
  EXPECT_EQ(codec::to_json_text(img),
            R"({"id":"i","imageLocalPath":"/a/b.png","thumbnailLocalPath":null,"width":null,)"
            R"("height":null,"fileSizeBytes":null,"originalName":null,"metadata":null,)"
            R"("subjectType":null,"subjectTypeSource":null,"createdAt":"c","localUpdatedAt":"l",)"
            R"("isDeleted":false,"isDemo":false})");
  EXPECT_EQ(codec::to_json_text(std::vector<Persona>{}), "[]");
  // JSON has no notation for NaN or infinity, so both become null. A required double refuses null,
  // so such a value would not read back.
  EXPECT_EQ(codec::to_json_text(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(codec::to_json_text(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(codec::to_json_text(0.1), "0.1");
  // A double with no fraction is written without ".0". It still reads back, because a double field
  // accepts an integer.
  EXPECT_EQ(codec::to_json_text(5000000000.0), "5000000000");
  EXPECT_EQ(codec::to_json_text(int32_t{-7}), "-7");
  TagEmbedding e;
  e.embedding = {1, 2};
  // Bytes are written as a list of numbers, not as a string. Only this part is searched for, as
  // the other fields do not matter here.
  EXPECT_NE(codec::to_json_text(e).find(R"("embedding":[1,2])"), std::string::npos);
  EXPECT_EQ(codec::to_json_text(SecureStorageStatus::Canceled), R"("canceled")");
  EXPECT_EQ(codec::to_json_text(codec::Unit{}), "null");
  VaultSearchPage page;
  // The map becomes an object whose keys are the map's own keys, while the unset cursor beside it
  // is written as null.
  page.tags_by_image_id["a"] = {"x", "y"};
  EXPECT_EQ(codec::to_json_text(page),
            R"({"items":[],"totalCount":0,"nextCursor":null,"tagsByImageId":{"a":["x","y"]}})");
}

TEST(Writer, StringEscapes) {
  struct Case {
    // std::string, not const char*, so that a zero byte can be part of the input; that row gives
    // its length because a plain literal would end at the zero.
    std::string in, out;
  } cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"/\x7f", "\"/\x7f\""},
      {"é→😀", "\"é→😀\""},
      // Bytes that are not UTF-8 never make the output invalid.
      // The split ends each hex escape; one piece a line would hide that.
      // clang-format off
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      // clang-format on
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // Each invalid byte is replaced by its own U+FFFD, written as EF BF BD. The bytes ED A0 80
    // would encode a surrogate, which UTF-8 forbids, so those three bytes give three replacements.
    EXPECT_EQ(codec::to_json_text(c.in), c.out);
    // The parser refuses a raw byte such as 0xFF inside a string, so this holds only because the
    // writer has already replaced it.
    EXPECT_TRUE(codec::parse_json(codec::to_json_text(c.in)).ok());
  }
}

// Every record that travels both ways reads back what its writer wrote.
template <typename T>
void expect_round_trip(const T& rec) {
  std::string text = codec::to_json_text(rec);
  auto parsed = codec::parse_json(text);
  // A fatal failure here leaves this helper only; the calling test goes on with its next record.
  ASSERT_TRUE(parsed.ok()) << text;
  auto back = codec::read<T>(*parsed);
  ASSERT_TRUE(back.ok()) << text << ": " << back.error().detail();
  EXPECT_EQ(*back, rec) << text;
}

TEST(RoundTrip, RecordsThatTravelBothWays) {
  // Records written in their field order, packed.
  // clang-format off
  Persona p{"p1", "Név \"q\"", "d\n", "2024-01-01 00:00:00", "u", "l", true,
            std::vector<std::string>{"SUBJECT", "HAIR_STYLE"}, "camera"};
  expect_round_trip(p);
  // Counterpart of the persona above: both optionals unset, not deleted, default icon.
  expect_round_trip(Persona{"p2", "n", std::nullopt, "c", "u", "l", false, std::nullopt, "user"});
  // Width is the largest u32 and height is 0, so the range's two ends are covered and 0 is kept
  // apart from null. The metadata holds quotes, which must survive escaping as text inside JSON.
  SourceImage img{"i", "images/i.png", "thumbnails/i/t.jpg", 4294967295u, 0u, 12345u,
                  "a.png", "{\"k\":1}", "PHOTO_PERSON", "model", "c", "l", false, true};
  expect_round_trip(img);
  expect_round_trip(PersonaSourceImageMapping{"m", "p", "i", "l", true});
  // 0.1 + 0.2 is not the double nearest to 0.3 and needs 17 digits, 0.30000000000000004. A writer
  // that rounded to fewer would read back a different value.
  expect_round_trip(PromptChunk{"c", "i", "SUBJECT", "a, b", 0.1 + 0.2, "c", "l", false});
  expect_round_trip(PromptChunk{"c", "i", "SUBJECT", "a", 1e300, "c", "l", false});
  // The two tags leave different optionals unset, so a swap of category and translation would
  // show.
  PromptTemplate t{"t", "T", std::nullopt,
                   {{"x {name}", "SUBJECT", std::nullopt}, {"y", std::nullopt, "ý"}},
                   {"name"}, "f", std::nullopt, "c", "u", "l", false};
  // clang-format on
  expect_round_trip(t);
  expect_round_trip(PromptTemplateTag{"a", std::nullopt, std::nullopt});
  expect_round_trip(TemplateFolder{"f", std::nullopt, "F", "c", "u", "l", false});
  expect_round_trip(
      TagTranslationBundleRow{"cat", "ja", "猫", "manual", "c", "u", "prev", "cloud", "l", false});
  expect_round_trip(TagTranslationBundleRow{"cat", "ja", "猫", "cloud", "c", std::nullopt,
                                            std::nullopt, std::nullopt, "l", true});
  // 5000000001 does not fit in 32 bits, and the second number has a fraction, so narrowing or
  // rounding either one would fail.
  expect_round_trip(SyncRecordDto{"images/a.png", 5e9 + 1, "ab", 1700000000.5, "r"});
  // Size 0 must come back as 0 while the two unset fields come back unset.
  expect_round_trip(SyncRecordDto{"images/a.png", 0, "ab", std::nullopt, std::nullopt});
  // The lists follow the bundle's field order: personas, images, chunks, mappings, folders,
  // templates, translations. Filled and empty lists are mixed, so nested records and [] both
  // travel.
  SyncBundleRows rows{{p}, {img}, {}, {}, {}, {t}, {}};
  expect_round_trip(rows);
}

TEST(StoredTagList, TextOrderRepeatsAndTrailingInput) {
  std::vector<PromptTemplateTag> tags{{"a", "C", std::nullopt}, {"b", std::nullopt, "t"}};
  std::string text = write_stored_tag_list(tags);
  // The stored text is pinned exactly, with null for each unset part.
  EXPECT_EQ(text, R"([{"text":"a","category":"C","translation":null},)"
                  R"({"text":"b","category":null,"translation":"t"}])");
  // Whitespace around the list is allowed; the check with a trailing "x" below shows that other
  // text after it is not.
  auto back = read_stored_tag_list(" \n" + text + " \t");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, tags);
  // One list may mix array and object forms, and an object may leave out category and translation.
  auto arr = read_stored_tag_list(R"([["a",null,null], {"text":"b"}])");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->size(), 2u);

  auto dup = read_stored_tag_list(R"([{"text":"a","text":"b"}])");
  ASSERT_FALSE(dup.ok());
  // The same message the record readers give for a repeated key, although both values here are
  // valid strings.
  EXPECT_EQ(dup.error().detail(), "duplicate field `text`");
  // Members are checked in the order of the text: the wrong category comes first here.
  auto order = read_stored_tag_list(R"([{"text":"a","category":5,"text":"b"}])");
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().detail(), "invalid type: integer `5`, expected a string");
  EXPECT_FALSE(read_stored_tag_list(text + "x").ok());
  // A single tag object is not taken as a list of one.
  EXPECT_FALSE(read_stored_tag_list(R"({"text":"a"})").ok());
  auto missing = read_stored_tag_list(R"([{"category":"C"}])");
  ASSERT_FALSE(missing.ok());
  // Of the three members only the text is required.
  EXPECT_EQ(missing.error().detail(), "missing field `text`");
}

TEST(Parser, RefusesMalformedAndOverDeepInputWithoutThrowing) {
  // In order: empty text, an unclosed object, a trailing comma, text after the value, a cut-off
  // literal, a byte that is not UTF-8, a leading zero and a missing comma.
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1}x", "nul", "\"\xff\"", "01", "[1 2]"}) {
    auto r = codec::parse_json(bad);
    EXPECT_FALSE(r.ok()) << bad;
    if (!r.ok()) {
      // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
      // parser's own wording after it free.
      EXPECT_EQ(r.error().text().rfind("invalid input: malformed JSON: ", 0), 0u);
    }
  }
  // The brackets are balanced, so depth is the only reason to refuse this. Descending one call per
  // level without a limit could exhaust the stack.
  std::string deep(100000, '[');
  EXPECT_FALSE(codec::parse_json(deep + std::string(100000, ']')).ok());
  // The limit must leave room for 200 levels, so lowering it below that breaks this check.
  std::string ok_depth(200, '[');
  EXPECT_TRUE(codec::parse_json(ok_depth + std::string(200, ']')).ok());
}

TEST(Parser, NamesTheFieldThatHoldsHalfASurrogatePair) {
  // Shared ending of the messages; each row adds only the words that say where the bad text is.
  const std::string tail = " holds half of a UTF-16 surrogate pair, which is no character";
  struct Case {
    const char* text;
    std::string detail;
  };
  for (const Case& c : {
           Case{R"({"sourceImageId":"i","chunks":[{"category":"A","textEn":"red, \ud83d"}]})",
                "malformed JSON: the text of `chunks[0].textEn`" + tail},
           Case{R"({"rows":[["a","b"],["c","\udc00x"]]})",
                "malformed JSON: the text of `rows[1][1]`" + tail},
           Case{R"({"a":{"b\ud800":1}})", "malformed JSON: a field name in `a`" + tail},
           Case{R"({"\ud800":1})", "malformed JSON: a field name" + tail},
           Case{R"("\ud800")", "malformed JSON: the text" + tail},
       }) {
    auto r = codec::parse_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().detail(), c.detail) << c.text;
  }
  // A whole pair is one character and reads as its UTF-8 bytes.
  auto pair = codec::parse_json(R"({"t":"\ud83d\ude00"})");
  ASSERT_TRUE(pair.ok());
  // 0xD83D and 0xDE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which takes these four
  // bytes in UTF-8.
  EXPECT_EQ((*pair)["t"].get<std::string>(), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace qn

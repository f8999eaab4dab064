// The page as the app's scheme and the devserver serve it: lookup, types, policy and hashes.
#include <gtest/gtest.h>

#include <map>

#include "base/encoding.h"
#include "shell/page/assets.h"
#include "shell/page/page_serving.h"
#include "support/test_support.h"

namespace qn::page {
namespace {

// Holds four script-like pieces, of which two count as inline scripts: the first one and the
// upper-case one. The commented one and the one with `src` must be left out.
const std::string PAGE =
    "<!doctype html><html><head><script>document.documentElement.dataset.theme='dark'</script>"
    "<!-- <script>not a script</script> -->"
    "<SCRIPT type=\"text/javascript\">window.fallback = 1;</SCRIPT>"
    "<script type=\"module\" crossorigin src=\"/assets/index-1.js\"></script>"
    "</head><body><div id=\"root\"></div></body></html>";

// Covers one file per content type, plus a text name over JPEG bytes. The wasm entry passes its
// length because it contains zero bytes, at which a plain C string would end.
MemoryAssets table() {
  return MemoryAssets({{"/index.html", PAGE},
                       {"/assets/index-1.js", "console.log(1)"},
                       {"/assets/ort-2.mjs", "export {}"},
                       {"/assets/index-3.css", "body{}"},
                       {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
                       {"/fonts/OFL-LICENSE.txt", "licence"},
                       {"/fonts/a.woff2", "wOF2"},
                       {"/logo.png", "\x89PNG\r\n\x1a\nrest"},
                       {"/misnamed.txt", "\xff\xd8\xff\xe0jpeg"},
                       {"/x.wasm", std::string("\0asm\1\0\0\0", 8)}});
}

TEST(Encoding, Sha256AndBase64KnownValues) {
  EXPECT_EQ(encoding::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(encoding::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks of padding: 56 bytes.
  EXPECT_EQ(encoding::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The policy source is base64 of the raw digest, not of its hex text: the bytes ba 78 16 that
  // open the digest above become "ungW".
  EXPECT_EQ(csp_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba",
                                                       "foobar", std::string("\0\xff", 2)}) {
    EXPECT_EQ(encoding::base64_decode(encoding::base64_encode(s)), s);
  }
  EXPECT_EQ(encoding::base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(encoding::base64_encode("fo"), "Zm8=");
  // Every byte value, in each of the three tail lengths.
  std::string all;
  // 7 has no common factor with 256, so each run of 256 steps gives every byte value once. The
  // total of 768 divides by 3; cutting 0, 1 or 2 bytes leaves a tail of 0, 2 or 1.
  for (int i = 0; i < 3 * 256; ++i) all += static_cast<char>(i * 7);
  for (size_t cut : {0, 1, 2}) {
    const std::string bytes = all.substr(cut);
    EXPECT_EQ(encoding::base64_decode(encoding::base64_encode(bytes)), bytes) << cut;
  }
  // Decoding is strict: missing padding, padding in the wrong place, white space and foreign bytes
  // all give no value. The octal `\200` ends after three digits, whereas a hex escape would
  // swallow the letters A behind it.
  for (const char* bad :
       {"Zm8", "Zm=8", "Z===", "Zm9v!", "Zg==Zg==", "Zg=A", "====", "Zm9v\200AAA", "Zm 9"}) {
    EXPECT_EQ(encoding::base64_decode(bad), std::nullopt) << bad;
  }
}

TEST(InlineScripts, TakesTheTextOfScriptsWithoutSrcInDocumentOrder) {
  EXPECT_EQ(inline_scripts(PAGE),
            (std::vector<std::string>{"document.documentElement.dataset.theme='dark'",
                                      "window.fallback = 1;"}));
  EXPECT_EQ(inline_scripts("<script src='a.js'>ignored</script><scripts>x</scripts>"),
            std::vector<std::string>{});
  // A `>` inside a quoted attribute doesn't end the tag, and a space in the closing tag is
  // allowed. The white space of the script text is kept, because a policy hash covers the exact
  // text.
  EXPECT_EQ(inline_scripts("<script data-x=\"a>b\">\n  x()\n</script >"),
            std::vector<std::string>{"\n  x()\n"});
  EXPECT_EQ(inline_scripts("<script>unterminated"), std::vector<std::string>{});
}

struct LookupCase {
  const char* uri;
  const char* body_starts;
  const char* type;
  bool policy;
};

// Looks a path up after dropping the app's origin, the query and the fragment and decoding percent
// escapes. A path with no file gets the page with status 200, and so does a URL of another origin
// even if its path exists in the table.
TEST(ResolveAsset, FindsTheFileOrAnswersWithThePage) {
  MemoryAssets assets = table();
  const LookupCase cases[] = {
      {"app://localhost/", "<!doctype", "text/html", true},
      {"app://localhost", "<!doctype", "text/html", true},
      {"/", "<!doctype", "text/html", true},
      {"", "<!doctype", "text/html", true},
      {"/index", "<!doctype", "text/html", true},
      {"/a/b", "<!doctype", "text/html", true},
      {"/fonts/", "<!doctype", "text/html", true},
      {"https://elsewhere.example/assets/index-1.js", "<!doctype", "text/html", true},
      {"/fonts/OFL-LICENSE.txt", "licence", "text/plain", false},
      {"/fonts/OFL%2DLICENSE.txt?v=1#top", "licence", "text/plain", false},
      {"%2Ffonts%2FOFL-LICENSE.txt", "licence", "text/plain", false},
      {"app://localhost/assets/index-1.js", "console", "text/javascript", false},
      {"/assets/ort-2.mjs", "export", "text/javascript", false},
      {"/assets/index-3.css", "body", "text/css", false},
      {"/favicon.svg", "<svg", "image/svg+xml", false},
      {"/fonts/a.woff2", "wOF2", "font/woff2", false},
      {"/logo.png", "\x89PNG", "image/png", false},
      {"/misnamed.txt", "\xff\xd8", "image/jpeg", false},
      {"/x.wasm", "", "application/wasm", false},
  };
  for (const auto& c : cases) {
    HttpResponse r = resolve_asset(assets, c.uri, APP_ORIGIN);
    EXPECT_EQ(r.status, 200) << c.uri;
    // `rfind` with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(r.body.rfind(c.body_starts, 0), 0u) << c.uri;
    // Looked up here in lower case and below in mixed case: header names match regardless of case.
    ASSERT_NE(r.header("content-type"), nullptr) << c.uri;
    EXPECT_EQ(*r.header("Content-Type"), c.type) << c.uri;
    EXPECT_EQ(r.header("Content-Security-Policy") != nullptr, c.policy) << c.uri;
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), APP_ORIGIN);
  }
}

// The hashes come in a fixed order: first the script files in key order, then the page's inline
// scripts in document order. `script-src` is the last directive, so the rest of the policy from
// there on can be compared whole.
TEST(ResolveAsset, ThePagesPolicyListsTheScriptFilesThenItsInlineScripts) {
  MemoryAssets assets = table();
  HttpResponse r = resolve_asset(assets, "/", APP_ORIGIN);
  const std::string& policy = *r.header("Content-Security-Policy");
  std::string script_src = "script-src 'self' 'wasm-unsafe-eval' " +
                           csp_hash_source("console.log(1)") + " " + csp_hash_source("export {}") +
                           " " + csp_hash_source("document.documentElement.dataset.theme='dark'") +
                           " " + csp_hash_source("window.fallback = 1;");
  EXPECT_EQ(policy.substr(policy.find("script-src")), script_src);
  EXPECT_EQ(
      policy.rfind("default-src 'self'; connect-src 'self' ipc: http://ipc.localhost asset: ", 0),
      0u);
  EXPECT_NE(policy.find(" http: https:; img-src 'self' asset: http://asset.localhost "
                        "https://asset.localhost data:; style-src 'self' 'unsafe-inline'; "),
            std::string::npos);
}

TEST(ResolveAsset, WithoutAPageOrWithDamagedBytesTheAnswerIs500) {
  MemoryAssets empty({});
  HttpResponse r = resolve_asset(empty, "/nothing", APP_ORIGIN);
  EXPECT_EQ(r.status, 500);
  // The message names the key without its leading slash.
  EXPECT_EQ(r.body, "asset not found: nothing");
  EXPECT_EQ(*r.header("Content-Type"), "text/plain");

  std::string packed = zlib_compress("<p>page</p>");
  std::string blob = packed + "garbage";
  // The row gives the offset, the packed size and the unpacked size, which is 11 for
  // `<p>page</p>`. The bytes after the packed part must not disturb the result.
  CompressedAssets good(reinterpret_cast<const unsigned char*>(blob.data()),
                        {{"/index.html", 0, packed.size(), 11}}, {});
  EXPECT_EQ(resolve_asset(good, "/", APP_ORIGIN).body, "<p>page</p>");
  // Starting 3 bytes late lands inside the zlib stream, so unpacking fails. The read then runs 3
  // bytes past the packed part, and the 7 extra bytes in `blob` keep it within bounds.
  CompressedAssets damaged(reinterpret_cast<const unsigned char*>(blob.data()),
                           {{"/index.html", 3, packed.size(), 11}}, {});
  HttpResponse bad = resolve_asset(damaged, "/", APP_ORIGIN);
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body.rfind("io error: stored asset cannot be decompressed", 0), 0u) << bad.body;
}

TEST(FolderAssets, ReadsEveryFileUnderItsKeyAndHashesLikeTheBuild) {
  test::TempDir dir;
  test::write_file(dir / "index.html", PAGE);
  test::write_file(dir / "assets" / "index-1.js", "console.log(1)");
  auto loaded = load_folder_assets(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ((*loaded)->get("/assets/index-1.js").value(), "console.log(1)");
  MemoryAssets same({{"/index.html", PAGE}, {"/assets/index-1.js", "console.log(1)"}});
  EXPECT_EQ((*loaded)->script_hashes("/index.html"), same.script_hashes("/index.html"));
  // One hash for the script file and two for the inline scripts of the page.
  EXPECT_EQ((*loaded)->script_hashes("/index.html").size(), 3u);
  EXPECT_FALSE(load_folder_assets(dir / "missing").ok());
}

}  // namespace
}  // namespace qn::page

// What the page may reach on disk: asset URLs and the shell's file access, each path
// normalised and resolved before the check.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/shell_api.h"
#include "shell/path_scope.h"
#include "support/test_support.h"

namespace qn::path_scope {
namespace {

namespace fs = std::filesystem;

class Scopes : public ::testing::Test {
 protected:
  Scopes() {
    test::write_file(data / "images" / "a b" / "ü#1.png", "png");
    test::write_file(data / "thumbnails" / "t" / "t.jpg", "jpg");
    test::write_file(data / "archives" / "x.zip", "zip");
    test::write_file(data / "quillnook.db", "db");
    test::write_file(outside / "secret.txt", "secret");
    fs::create_symlink(outside / "secret.txt", data / "images" / "link-out.png");
    fs::create_directory_symlink(outside, data / "images" / "dir-out");
    fs::create_symlink(data / "images" / "a b" / "ü#1.png", data / "images" / "link-in.png");
    fs::create_symlink(outside / "nowhere.txt", data / "dangling");
  }
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  fs::path outside = tmp / "outside";
};

struct AssetCase {
  const char* what;
  std::string encoded;
  int status;
};

TEST_F(Scopes, AssetRequestsServeOnlyFilesUnderTheThreeFolders) {
  std::string d = data.string();
  const AssetCase cases[] = {
      {"an image", test::encode_uri_component(d + "/images/a b/ü#1.png"), 200},
      {"with a leading slash",
       std::string("/").append(test::encode_uri_component(d + "/images/a b/ü#1.png")), 200},
      {"a thumbnail", test::encode_uri_component(d + "/thumbnails/t/t.jpg"), 200},
      {"an archive", test::encode_uri_component(d + "/archives/x.zip"), 200},
      {"a link that stays inside", test::encode_uri_component(d + "/images/link-in.png"), 200},
      {"unencoded slashes", d + "/images/a%20b/%C3%BC%231.png", 200},
      {"the database", test::encode_uri_component(d + "/quillnook.db"), 403},
      {"the images folder itself", test::encode_uri_component(d + "/images"), 403},
      {"a file elsewhere", test::encode_uri_component(outside.string() + "/secret.txt"), 403},
      {"dot-dot out of images", test::encode_uri_component(d + "/images/../quillnook.db"), 403},
      {"encoded dots", d + "/images/%2E%2E/quillnook.db", 403},
      {"dot-dot that stays inside", test::encode_uri_component(d + "/images/a b/../a b/ü#1.png"),
       403},
      {"a single dot segment", test::encode_uri_component(d + "/images/./a b/ü#1.png"), 403},
      {"NUL", test::encode_uri_component(d + "/images/a b/ü#1.png") + "%00.png", 403},
      {"a relative path", test::encode_uri_component("images/a b/ü#1.png"), 403},
      {"a malformed escape", test::encode_uri_component(d + "/images/") + "%G1", 403},
      {"a link to a file outside", test::encode_uri_component(d + "/images/link-out.png"), 403},
      {"through a linked folder", test::encode_uri_component(d + "/images/dir-out/secret.txt"),
       403},
      {"a missing image", test::encode_uri_component(d + "/images/none.png"), 404},
      {"a missing file outside", test::encode_uri_component(outside.string() + "/none.png"), 403},
      {"empty", "", 403},
  };
  for (const auto& c : cases) {
    AssetFile f = resolve_asset_request(data, c.encoded);
    EXPECT_EQ(f.status, c.status) << c.what;
    if (c.status == 200) {
      EXPECT_TRUE(f.path.is_absolute()) << c.what;
    }
  }
  EXPECT_EQ(resolve_asset_request(data, test::encode_uri_component(d + "/images/link-in.png")).path,
            fs::canonical(data / "images" / "a b" / "ü#1.png"));
}

TEST_F(Scopes, ALinkedImagesFolderLeadsNowhereOutside) {
  test::TempDir other;
  fs::path d2 = other / APP_IDENTIFIER;
  fs::create_directories(d2);
  fs::create_directory_symlink(outside, d2 / "images");
  EXPECT_EQ(
      resolve_asset_request(d2, test::encode_uri_component((d2 / "images" / "secret.txt").string()))
          .status,
      403);
}

struct FsCase {
  const char* what;
  std::string path;
  bool relative_to_data_dir;
  bool allowed;
};

TEST_F(Scopes, FileAccessStaysInsideTheDataFolder) {
  std::string d = data.string();
  const FsCase cases[] = {
      {"the data folder itself", d, false, true},
      {"the data folder with a slash", d + "/", false, true},
      {"relative to the data folder", "images/a b/ü#1.png", true, true},
      {"the data folder as an empty relative path", "", true, true},
      {"a file not made yet", d + "/images/new/n.png", false, true},
      {"dot-dot that stays inside", d + "/images/../quillnook.db", false, true},
      {"dot-dot out", d + "/../outside/secret.txt", false, false},
      {"relative dot-dot out", "../outside/secret.txt", true, false},
      {"relative without a base folder", "images/a.png", false, false},
      {"a link to a file outside", d + "/images/link-out.png", false, false},
      {"a new file under a linked folder", d + "/images/dir-out/new.txt", false, false},
      {"a dangling link", d + "/dangling", false, false},
      {"a home folder file", outside.string() + "/secret.txt", false, false},
      {"the data folder's parent", tmp.str(), false, false},
      {"a sibling with the same prefix", d + "-other/x", false, false},
      {"NUL", d + std::string("/images/a\0b", 11), false, false},
  };
  for (const auto& c : cases) {
    auto r = resolve_fs_path(data, c.path, c.relative_to_data_dir);
    EXPECT_EQ(r.ok(), c.allowed) << c.what;
    if (!r.ok()) {
      std::string shown = c.relative_to_data_dir ? (data / c.path).string() : c.path;
      EXPECT_EQ(r.error().detail(), "forbidden path: " + shown) << c.what;
    }
  }
}

}  // namespace
}  // namespace qn::path_scope

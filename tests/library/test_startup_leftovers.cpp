// What start-up clears of a crashed import before any command runs: the hidden partial copies,
// and the image and thumbnail folders of ids that have no row. Everything else stays: rows'
// folders, foreign files, links and what they point to, anything outside the two folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/startup.h"
#include "app/state.h"
#include "library/import_leftovers.h"
#include "shell/shell_api.h"
#include "support/library_rows.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

constexpr const char* LIVE = "1ef70000-0000-4000-8000-000000000001";
constexpr const char* DELETED = "1ef70000-0000-4000-8000-000000000002";
constexpr const char* ORPHAN = "1ef70000-0000-4000-8000-000000000003";
constexpr const char* CROWDED = "1ef70000-0000-4000-8000-000000000004";  // no row, a foreign file
constexpr const char* LINKED = "1ef70000-0000-4000-8000-000000000005";   // no row, a link folder
constexpr const char* TEMP_SUFFIX = ".tmp-0123456789abcdef";

class StartupLeftovers : public ::testing::Test {
 protected:
  test::TempDir root;
  fs::path data = root / APP_IDENTIFIER;
  fs::path outside = root / "outside";

  std::shared_ptr<AppState> start() {
    StartupResult r = setup_application(test::startup_config(data));
    EXPECT_TRUE(r.ok()) << r.error;
    return r.state;
  }
  fs::path image(const std::string& id, const std::string& name) {
    return data / "images" / id / name;
  }
  fs::path thumb(const std::string& id, const std::string& name) {
    return data / "thumbnails" / id / name;
  }
  static bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }
};

TEST_F(StartupLeftovers, PartialCopiesAndRowlessFoldersGoEverythingElseStays) {
  {
    auto state = start();
    auto conn = state->db_pool.get();
    test::add_image(**conn, {.id = LIVE});
    test::add_image(**conn, {.id = DELETED, .is_deleted = true});
  }
  const std::string live = LIVE, orphan = ORPHAN, crowded = CROWDED, linked = LINKED;
  test::write_file(outside / "keep.png", "outside");
  test::write_file(outside / (linked + ".png"), "target of a link");
  fs::create_directories(data / "images");
  fs::create_directory_symlink(outside, data / "images" / linked);

  struct Case {
    fs::path path;
    bool removed;
    const char* why;
  };
  const Case cases[] = {
      {image(live, live + ".png"), false, "a row's copy"},
      {image(live, "." + live + ".png" + TEMP_SUFFIX), true, "a row's partial copy"},
      {image(live, "." + live + ".png.tmp-nothex"), false, "not a name a copy is written to"},
      {image(live, "notes.txt"), false, "a foreign file in a row's folder"},
      {thumb(live, live + ".jpg"), false, "a row's thumbnail"},
      {thumb(live, "." + live + ".jpg" + TEMP_SUFFIX), true, "a row's partial thumbnail"},
      {image(DELETED, std::string(DELETED) + ".png"), false, "a soft-deleted row keeps its copy"},
      {image(orphan, orphan + ".png"), true, "a copy whose row never committed"},
      {image(orphan, "." + orphan + ".webp" + TEMP_SUFFIX), true, "a partial copy, no row"},
      {thumb(orphan, orphan + ".jpg"), true, "a thumbnail, no row"},
      {image(crowded, crowded + ".jpg"), true, "a copy, no row"},
      {image(crowded, "mine.txt"), false, "a foreign file where no row is"},
      {data / "images" / "stray.txt", false, "a file beside the image folders"},
      {data / "elsewhere" / orphan / (orphan + ".png"), false, "outside images/ and thumbnails/"},
  };
  for (const auto& c : cases) test::write_file(c.path, "bytes");
  // A link named as a copy in a rowless folder: the link stays, and what it points to.
  fs::create_symlink(outside / "keep.png", image(crowded, crowded + ".png"));

  auto state = start();
  ASSERT_TRUE(state);
  for (const auto& c : cases) EXPECT_EQ(present(c.path), !c.removed) << c.why;
  EXPECT_FALSE(present(data / "images" / orphan)) << "the emptied folder goes too";
  EXPECT_FALSE(present(data / "thumbnails" / orphan));
  EXPECT_TRUE(fs::is_directory(data / "images" / crowded));
  EXPECT_TRUE(fs::is_symlink(image(crowded, crowded + ".png")));
  EXPECT_TRUE(fs::is_symlink(data / "images" / linked)) << "a linked folder is never entered";
  EXPECT_EQ(test::read_file(outside / "keep.png"), "outside");
  EXPECT_EQ(test::read_file(outside / (linked + ".png")), "target of a link");
}

TEST_F(StartupLeftovers, AnImagesFolderThatIsALinkIsLeftAlone) {
  start();
  const std::string orphan = ORPHAN;
  test::write_file(outside / orphan / (orphan + ".png"), "outside");
  fs::create_directory_symlink(outside, data / "images");
  start();
  EXPECT_EQ(test::read_file(outside / orphan / (orphan + ".png")), "outside");
}

// A normal end leaves a mark that spares the next start the walk; without it (a crash) the
// next start sweeps, and the mark is taken, so a crash after it sweeps again.
TEST_F(StartupLeftovers, OnlyAStartAfterARunThatDidNotEndNormallySweeps) {
  start();
  const std::string orphan = ORPHAN;
  const fs::path copy = image(orphan, orphan + ".png");
  test::write_file(copy, "left by a crash");

  import_leftovers::mark_clean_exit(data);
  EXPECT_TRUE(present(data / import_leftovers::CLEAN_EXIT_MARK));
  start();
  EXPECT_TRUE(present(copy)) << "a start after a normal end walks nothing";
  EXPECT_FALSE(present(data / import_leftovers::CLEAN_EXIT_MARK)) << "the start takes the mark";

  start();
  EXPECT_FALSE(present(copy)) << "without the mark the start sweeps";
}

}  // namespace
}  // namespace qn

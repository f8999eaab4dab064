// What start-up clears of an interrupted import before any command runs: the hidden partial
// copies, and the copies an import marked as in flight and never gave a row. Everything else
// stays: rows' folders, whole pictures without a row (the database may have lost it), foreign
// files, links and what they point to, anything outside the two folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/startup.h"
#include "app/state.h"
#include "host/shell_api.h"
#include "library/import_leftovers.h"
#include "support/image_fixtures.h"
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
constexpr const char* MARKED = "1ef70000-0000-4000-8000-000000000006";   // an import in flight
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

TEST_F(StartupLeftovers, PartialCopiesAndMarkedCopiesGoEverythingElseStays) {
  {
    auto state = start();
    auto conn = state->db_pool.get();
    test::add_image(**conn, {.id = LIVE});
    test::add_image(**conn, {.id = DELETED, .is_deleted = true});
  }
  const std::string live = LIVE;
  const std::string orphan = ORPHAN;
  const std::string crowded = CROWDED;
  const std::string linked = LINKED;
  const std::string marked = MARKED;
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
      {image(live, "." + live + ".importing"), true, "the mark of an import that wrote its row"},
      {image(live, "notes.txt"), false, "a foreign file in a row's folder"},
      {thumb(live, live + ".jpg"), false, "a row's thumbnail"},
      {thumb(live, "." + live + ".jpg" + TEMP_SUFFIX), true, "a row's partial thumbnail"},
      {image(DELETED, std::string(DELETED) + ".png"), false, "a soft-deleted row keeps its copy"},
      {image(marked, marked + ".png"), true, "a marked copy whose row never committed"},
      {image(marked, "." + marked + ".importing"), true, "its mark"},
      {image(orphan, orphan + ".png"), false, "a whole picture without a row or a mark"},
      {image(orphan, "." + orphan + ".webp" + TEMP_SUFFIX), true, "a partial copy, no row"},
      {thumb(orphan, orphan + ".jpg"), false, "a thumbnail without a row"},
      {thumb(orphan, "." + orphan + ".importing"), false, "a mark is only read in images/"},
      {image(crowded, crowded + ".jpg"), false, "a picture without a row"},
      {image(crowded, "mine.txt"), false, "a foreign file where no row is"},
      {data / "images" / "stray.txt", false, "a file beside the image folders"},
      {data / "elsewhere" / marked / (marked + ".png"), false, "outside images/ and thumbnails/"},
  };
  for (const auto& c : cases) test::write_file(c.path, "bytes");
  // A link named as a copy in a marked rowless folder: the link stays, and what it points to.
  fs::create_symlink(outside / "keep.png", image(marked, marked + ".jpg"));

  testing::internal::CaptureStderr();
  auto state = start();
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(state);
  for (const auto& c : cases) EXPECT_EQ(present(c.path), !c.removed) << c.why;
  EXPECT_TRUE(fs::is_symlink(image(marked, marked + ".jpg")));
  EXPECT_TRUE(fs::is_directory(data / "images" / crowded));
  EXPECT_TRUE(fs::is_symlink(data / "images" / linked)) << "a linked folder is never entered";
  EXPECT_EQ(test::read_file(outside / "keep.png"), "outside");
  EXPECT_EQ(test::read_file(outside / (linked + ".png")), "target of a link");
  EXPECT_NE(said.find("[startup] removed 6 file(s) left by interrupted imports\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("[startup] 2 picture(s) in " + (data / "images").string() +
                      " have no row in the library (the database may have lost them); they are "
                      "kept where they are\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(state->startup_repairs.take(), (StartupRepairs{2, (data / "images").string(), false}));
}

// Rows the database lost (deleted, a file emptied, a copy taken without its write-ahead log):
// each start after a crash finds the pictures, leaves them as they are and says so.
TEST_F(StartupLeftovers, PicturesWhoseRowsWereLostAreKeptByteForByte) {
  const std::string ids[] = {LIVE, DELETED, ORPHAN};
  {
    auto state = start();
    auto conn = state->db_pool.get();
    for (const auto& id : ids) {
      test::add_image(**conn, {.id = id});
      test::write_image(image(id, id + ".png"), test::ImageFormat::Png,
                        test::red_blue_halves(40, 30));
    }
  }
  std::map<std::string, std::string> before;
  for (const auto& id : ids) before[id] = test::read_file(image(id, id + ".png"));

  fs::remove(data / DATABASE_FILE_NAME);
  for (const char* side : {"-wal", "-shm"})
    fs::remove(data / (std::string(DATABASE_FILE_NAME) + side));
  for (int start_again = 0; start_again < 2; ++start_again) {
    testing::internal::CaptureStderr();
    auto state = start();
    ASSERT_TRUE(state);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("[startup] 3 picture(s) in "), std::string::npos) << said;
    EXPECT_EQ(said.find("removed"), std::string::npos) << said;
    for (const auto& id : ids) EXPECT_EQ(test::read_file(image(id, id + ".png")), before[id]);
    // The window is told once of each such start: how many, and where they are.
    EXPECT_EQ(state->startup_repairs.take(),
              (StartupRepairs{3, (data / "images").string(), false}));
    EXPECT_EQ(state->startup_repairs.take(), std::nullopt);
  }
  // A start after a normal end walks nothing and has nothing to tell.
  import_leftovers::mark_clean_exit(data);
  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->startup_repairs.take(), std::nullopt);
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
  const fs::path copy = image(orphan, "." + orphan + ".png" + TEMP_SUFFIX);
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

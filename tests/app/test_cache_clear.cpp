#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "app/system_report.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

void file_of_size(const fs::path& p, size_t size) { test::write_file(p, std::string(size, 'x')); }

void make_socket(const fs::path& p) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, p.c_str(), p.string().size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(fd);
}

CacheClearResult clear(const fs::path& dir) {
  CacheClearResult r;
  clear_dir_contents(dir.string(), r);
  return r;
}

class CacheClear : public ::testing::Test {
 protected:
  test::TempDir tmp;
  fs::path cache = tmp / "cache";
  fs::path outside = tmp / "outside";
  void SetUp() override {
    fs::create_directories(cache);
    fs::create_directories(outside / "inner");
    file_of_size(outside / "keep", 9);
    file_of_size(outside / "inner" / "keep", 4);
  }
};

TEST_F(CacheClear, RemovesFilesKeepsSaltLinksSpecialFilesAndFolders) {
  file_of_size(cache / "a.bin", 100);
  file_of_size(cache / "empty", 0);
  file_of_size(cache / "salt", 10);
  file_of_size(cache / "Salt", 7);
  file_of_size(cache / "salt.txt", 5);
  file_of_size(cache / "sub" / "salt", 3);
  file_of_size(cache / "sub" / "x", 50);
  file_of_size(cache / "sub" / "deeper" / "y", 25);
  file_of_size(cache / "sub" / "deeper" / "salt", 1);
  fs::create_directories(cache / "emptydir");
  fs::create_directory_symlink(outside, cache / "link_out");
  fs::create_symlink(outside / "keep", cache / "sub" / "link_file");
  fs::create_symlink("/nonexistent/target", cache / "dangling");
  fs::create_directory_symlink("..", cache / "sub" / "loop");
  ASSERT_EQ(mkfifo((cache / "fifo").c_str(), 0644), 0);
  make_socket(cache / "sock");

  CacheClearResult r = clear(cache);
  EXPECT_EQ(r.removed_files, 6u);
  EXPECT_DOUBLE_EQ(r.freed_bytes, 100 + 0 + 7 + 5 + 50 + 25);
  EXPECT_EQ(r.failed_files, 0u);

  for (const char* kept :
       {"salt", "sub/salt", "sub/deeper/salt", "fifo", "sock", "emptydir", "sub/deeper"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(cache / kept))) << kept;
  }
  for (const char* link : {"link_out", "sub/link_file", "dangling", "sub/loop"}) {
    EXPECT_TRUE(fs::is_symlink(cache / link)) << link;
  }
  for (const char* gone : {"a.bin", "empty", "Salt", "salt.txt", "sub/x", "sub/deeper/y"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / gone))) << gone;
  }
  EXPECT_EQ(fs::file_size(outside / "keep"), 9u) << "link targets are untouched";
  EXPECT_EQ(fs::file_size(outside / "inner" / "keep"), 4u);
  EXPECT_TRUE(fs::is_directory(cache));

  CacheClearResult again = clear(cache);
  EXPECT_EQ(again.removed_files, 0u);
  EXPECT_DOUBLE_EQ(again.freed_bytes, 0);
  EXPECT_EQ(again.failed_files, 0u);
}

TEST_F(CacheClear, NothingToOpenIsNoWorkAndNoError) {
  file_of_size(tmp / "plain", 3);
  fs::create_directory_symlink(outside, tmp / "cache_link");
  for (const fs::path& p : {tmp / "missing", tmp / "plain", tmp / "cache_link"}) {
    CacheClearResult r = clear(p);
    EXPECT_EQ(r.removed_files + r.failed_files, 0u) << p;
    EXPECT_DOUBLE_EQ(r.freed_bytes, 0) << p;
  }
  EXPECT_EQ(fs::file_size(outside / "keep"), 9u) << "a cache folder that is a link is not entered";
}

TEST_F(CacheClear, CommandClearsTheShellsCacheFolder) {
  file_of_size(cache / "http" / "entry", 1234);
  Shell shell{.app_data_dir = (tmp / "data").string(), .cache_dir = cache.string()};
  auto r = clear_app_cache(shell);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->removed_files, 1u);
  EXPECT_DOUBLE_EQ(r->freed_bytes, 1234);
  EXPECT_TRUE(fs::is_directory(cache / "http"));

  shell.cache_dir.clear();
  EXPECT_EQ(clear_app_cache(shell).error().text(),
            "invalid path: unknown path: could not resolve the cache directory");
  shell.cache_dir = (tmp / "never-made").string();
  auto missing = clear_app_cache(shell);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->removed_files + missing->failed_files, 0u);
}

// Root reads and removes everything, so the permission cases run the walk in a child
// process that has dropped to the unprivileged user "nobody".
CacheClearResult clear_as_nobody(const fs::path& dir) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    CacheClearResult r;
    if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
        setresuid(65534, 65534, 65534) == 0) {
      clear_dir_contents(dir.string(), r);
    } else {
      r.failed_files = 999999;
    }
    ssize_t n = write(fds[1], &r, sizeof r);
    _exit(n == sizeof r ? 0 : 1);
  }
  close(fds[1]);
  CacheClearResult r{-1, 0, 0};
  ssize_t n = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != sizeof r || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, 0, 0};
  return r;
}

TEST_F(CacheClear, UnreadableFoldersAndUnremovableFilesAreCountedAsTheyShouldBe) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to prepare files owned by another user";
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(cache, fs::perms::all);
  file_of_size(cache / "free.txt", 10);
  file_of_size(cache / "closed" / "inside", 20);  // folder without any permission
  file_of_size(cache / "unlisted" / "a", 1);      // listable but not searchable:
  file_of_size(cache / "unlisted" / "b", 1);      // each entry's metadata fails
  file_of_size(cache / "sealed" / "f", 30);       // entries of a folder nobody may change
  fs::permissions(cache / "closed", fs::perms::none);
  fs::permissions(cache / "unlisted", fs::perms::owner_all | fs::perms::others_read);
  fs::permissions(cache / "sealed",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

  CacheClearResult r = clear_as_nobody(cache);
  ASSERT_NE(r.freed_bytes, -1) << "the unprivileged walk did not run";
  EXPECT_EQ(r.removed_files, 1u);
  EXPECT_DOUBLE_EQ(r.freed_bytes, 10);
  EXPECT_EQ(r.failed_files, 3u) << "two entries without metadata, one failed removal";
  EXPECT_TRUE(fs::exists(cache / "closed" / "inside"));
  EXPECT_TRUE(fs::exists(cache / "unlisted" / "a"));
  EXPECT_TRUE(fs::exists(cache / "sealed" / "f"));
  EXPECT_FALSE(fs::exists(cache / "free.txt"));
}

}  // namespace
}  // namespace qn

// The program launched again while it runs, as a second click in the menu or a "quillnook:" link
// does: under the session bus the first one holds, the later launch hands over (the running
// window comes to the front) and ends with status 0 before it opens anything of the library;
// without a session bus it cannot reach the first, and the data folder's lock refuses it. Either
// way one process stays. Runs the test build of the program (its command log and hand-over lines
// on standard error) under Xvfb and a session bus of its own (with_xvfb.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One launch of the program, its standard error read line by line as it comes.
class Launch {
 public:
  explicit Launch(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> env_text = env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& own : env) replaced = replaced || own.starts_with(name + "=");
      if (!replaced) env_text.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text = args;
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    reader_ = std::thread([this, fd = err[0]] {
      std::string line;
      char buf[4096];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        std::lock_guard lk(mu_);
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] != '\n') {
            line += buf[i];
            continue;
          }
          lines_.push_back(line);
          line.clear();
        }
        cv_.notify_all();
      }
      close(fd);
      std::lock_guard lk(mu_);
      if (!line.empty()) lines_.push_back(line);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~Launch() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  // Waits until the program has written `count` lines that begin with `start`; false when its
  // standard error ends first.
  bool wait_for_lines(const std::string& start, size_t count = 1) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ended_ || matching(start) >= count; });
    return matching(start) >= count;
  }
  std::vector<std::string> lines_starting(const std::string& start) {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.starts_with(start)) out.push_back(l);
    }
    return out;
  }
  std::string output() {
    std::lock_guard lk(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  // Whether the program still runs (not ended, not a zombie waiting to be told).
  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  int wait_exit() {
    if (!exited_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  void terminate() const {
    if (!exited_) kill(pid_, SIGTERM);
  }

 private:
  size_t matching(const std::string& start) const {
    size_t n = 0;
    for (const auto& l : lines_) n += l.starts_with(start) ? 1 : 0;
    return n;
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

constexpr const char* PAGE_BOOTED = "[test-hook] command get_runtime_info";
constexpr const char* HANDED_OVER = "[test-hook] handed over to the running instance";
constexpr const char* PRESENTED = "[test-hook] presented";

TEST(AppInstances, ALaterLaunchHandsOverToTheRunningWindowOrIsRefusedTheFolder) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr) << "run under with_xvfb.sh, which gives the suite a home";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no session bus";
  Launch first({QN_PROBE_BIN});
  ASSERT_TRUE(first.wait_for_lines(PAGE_BOOTED)) << first.output();
  const std::string folder = fs::canonical(fs::path(data_home) / "com.quillnook.app").string();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;                  // 0, or any other for "not 0"
    std::string said;            // a line the later launch writes
    std::string presented_line;  // the line the first one writes on the hand-over, if any
  };
  const std::vector<Case> cases = {
      {"a second click in the menu", {}, {}, 0, HANDED_OVER, PRESENTED},
      {"a link opened",
       {"quillnook://open?from=test"},
       {},
       0,
       HANDED_OVER,
       std::string(PRESENTED) + " quillnook://open?from=test"},
      // An address where no bus listens: the launch is its own instance, and the folder's lock
      // stops it before the reset, the sweep or the migrations.
      {"without a session bus",
       {},
       {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder + "/no-bus-here"},
       1,
       "Failed to setup app: error encountered during setup hook: the data folder " + folder +
           " is in use by another quillnook process",
       ""},
  };
  size_t presented = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {QN_PROBE_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Launch later(args, c.env);
    // Its standard error ends with it; a page booting in it means it opened the library.
    if (later.wait_for_lines(PAGE_BOOTED)) ADD_FAILURE() << "the later launch opened the library";
    later.terminate();
    const int status = later.wait_exit();
    const std::string said = later.output();
    if (c.status == 0) {
      EXPECT_EQ(status, 0) << said;
    } else {
      EXPECT_NE(status, 0) << said;
    }
    EXPECT_NE(said.find(c.said + "\n"), std::string::npos) << said;
    // Nothing of the library was opened: no start-up line, no page.
    EXPECT_TRUE(later.lines_starting("[startup]").empty()) << said;
    EXPECT_TRUE(later.lines_starting("[test-hook] command").empty()) << said;
    if (!c.presented_line.empty()) {
      ASSERT_TRUE(first.wait_for_lines(PRESENTED, ++presented)) << first.output();
      EXPECT_EQ(first.lines_starting(PRESENTED).back(), c.presented_line);
    }
    EXPECT_TRUE(first.running()) << first.output();
  }

  // One process stayed, and it still ends as it always did.
  first.terminate();
  EXPECT_EQ(first.wait_exit(), 0) << first.output();
  EXPECT_EQ(first.lines_starting(PRESENTED).size(), presented);
}

}  // namespace

// The shell's own commands: the window's grants with their refusal texts, and what each
// plug-in does inside its scope.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "base/encoding.h"
#include "shell/shell_plugins.h"
#include "support/test_support.h"

namespace qn::shell_plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct FakeShell : Dialogs, Opener, WindowControl {
  // Dialogs
  std::optional<std::vector<std::string>> next_answer;
  std::string last_title;
  std::vector<FileFilter> last_filters;
  bool last_multiple = false;
  Result<std::optional<std::string>> save_file(const std::string& title, const std::string&,
                                               const std::vector<FileFilter>&) override {
    last_title = title;
    if (!next_answer) return std::optional<std::string>();
    return std::optional<std::string>(next_answer->front());
  }
  Result<std::optional<std::vector<std::string>>> open_files(const std::string& title,
                                                             const std::vector<FileFilter>& filters,
                                                             bool multiple) override {
    last_title = title;
    last_filters = filters;
    last_multiple = multiple;
    return next_answer;
  }
  // Opener
  std::vector<std::string> opened;
  Status open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  // Window
  std::vector<std::string> window_calls;
  Status note(const char* what) {
    window_calls.emplace_back(what);
    return {};
  }
  Status start_dragging() override { return note("start_dragging"); }
  Status toggle_maximize() override { return note("toggle_maximize"); }
  Status minimize() override { return note("minimize"); }
  Status maximize() override { return note("maximize"); }
  Status unmaximize() override { return note("unmaximize"); }
  Status close() override { return note("close"); }
  Result<bool> is_maximized() override { return true; }
};

class ShellPlugins : public ::testing::Test {
 protected:
  ShellPlugins() {
    shell.app_data_dir = data.string();
    shell.dialogs = &fake;
    shell.opener = &fake;
    shell.window = &fake;
    test::write_file(data / "images" / "a" / "a.png", std::string("\x89PNG\0\xff", 6));
    test::write_file(tmp / "home" / "notes.txt", "private");
  }
  Reply run(const std::string& command, const std::string& args = "{}") {
    return call(shell, Caller{}, command, json::parse(args));
  }
  std::string error_of(const std::string& command, const std::string& args = "{}") {
    Reply r = run(command, args);
    EXPECT_FALSE(r.ok) << command << " " << args;
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  test::TempDir tmp;
  fs::path data = tmp / APP_IDENTIFIER;
  FakeShell fake;
  Shell shell;
};

TEST(Grants, The130CommandKeysOfTheMainWindow) {
  const auto& keys = granted_commands();
  EXPECT_EQ(keys.size(), 130u);
  std::map<std::string, int> per_plugin;
  for (const auto& k : keys) per_plugin[k.substr(7, k.find('|') - 7)]++;
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 34},
                                                    {"dialog", 3},
                                                    {"fs", 26},
                                                    {"opener", 2},
                                                    {"deep-link", 1}}));
  for (const char* used :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging",
        "plugin:window|toggle_maximize", "plugin:window|minimize", "plugin:window|close",
        "plugin:dialog|open", "plugin:fs|read_file", "plugin:path|dirname", "plugin:fs|mkdir",
        "plugin:fs|write_file", "plugin:fs|write_files", "plugin:opener|open_url"}) {
    EXPECT_EQ(check_permission(Caller{}, used), std::nullopt) << used;
  }
}

TEST(Grants, RefusalsNameTheCommandAsCalled) {
  struct Case {
    const char* what;
    Caller caller;
    const char* command;
  };
  const Case cases[] = {
      {"an ungranted window command", {}, "plugin:window|set_title"},
      {"an ungranted plug-in", {}, "plugin:shell|execute"},
      {"a near miss of a granted key", {}, "plugin:window|Minimize"},
      {"a granted command from another window",
       {"settings", Content::Local},
       "plugin:window|close"},
      {"a granted command from remote content", {"main", Content::Remote}, "plugin:fs|read_file"},
      {"no command part", {}, "plugin:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_permission(c.caller, c.command),
              "Command " + std::string(c.command) + " not allowed by ACL")
        << c.what;
  }
}

TEST_F(ShellPlugins, RefusedOrUnhandledCallsTouchNothing) {
  EXPECT_EQ(error_of("plugin:window|set_title", R"({"value":"x"})"),
            "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(error_of("plugin:menu|new"), "Command plugin:menu|new not found");
  EXPECT_EQ(error_of("plugin:fs|remove", R"({"path":"images"})"),
            "Command plugin:fs|remove not found");
  EXPECT_TRUE(fs::exists(data / "images"));
  Reply remote =
      call(shell, Caller{"main", Content::Remote}, "plugin:window|close", json::object());
  EXPECT_FALSE(remote.ok);
  EXPECT_TRUE(fake.window_calls.empty());
}

TEST_F(ShellPlugins, TheOpenerHandsOnlyWebMailAndPhoneLinksToTheSystem) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {{"https://example.org/keys", true},
                        {"HTTPS://EXAMPLE.ORG", true},
                        {"http://127.0.0.1:11434/", true},
                        {"mailto:help@example.org", true},
                        {"tel:+15550100", true},
                        {"file:///etc/passwd", false},
                        {"quillnook://open", false},
                        {"javascript:alert(1)", false},
                        {"ftp://example.org", false},
                        {"", false}};
  for (const auto& c : cases) {
    Reply r = run("plugin:opener|open_url", json{{"url", c.url}}.dump());
    EXPECT_EQ(r.ok, c.opens) << c.url;
    if (!c.opens) {
      EXPECT_EQ(r.value, "Not allowed to open url " + std::string(c.url)) << c.url;
    }
  }
  EXPECT_EQ(error_of("plugin:opener|open_url", R"({"url":"https://example.org","with":"firefox"})"),
            "Not allowed to open url https://example.org with firefox");
  EXPECT_EQ(fake.opened, (std::vector<std::string>{"https://example.org/keys",
                                                   "HTTPS://EXAMPLE.ORG", "http://127.0.0.1:11434/",
                                                   "mailto:help@example.org", "tel:+15550100"}));
  EXPECT_EQ(error_of("plugin:opener|open_url", "{}"),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
}

TEST_F(ShellPlugins, FileAccessReadsAndWritesInsideTheDataFolderOnly) {
  std::string image = (data / "images" / "a" / "a.png").string();
  Reply read = run("plugin:fs|read_file", json{{"path", image}}.dump());
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_TRUE(read.bytes);
  EXPECT_EQ(encoding::base64_decode(read.value.get<std::string>()),
            std::string("\x89PNG\0\xff", 6));

  std::string home_file = (tmp / "home" / "notes.txt").string();
  EXPECT_EQ(error_of("plugin:fs|read_file", json{{"path", home_file}}.dump()),
            "forbidden path: " + home_file);

  // Sync's pulled file: parent folder, then the bytes, relative to the data folder.
  Reply parent = run("plugin:path|dirname", R"({"path":"images/b/b.png"})");
  EXPECT_EQ(parent.value, "images/b");
  ASSERT_TRUE(run("plugin:fs|mkdir",
                  R"({"path":"images/b","options":{"baseDir":"AppData","recursive":true}})")
                  .ok);
  Reply written = run("plugin:fs|write_file", json{{"path", "images/b/b.png"},
                                                   {"data", encoding::base64_encode("pulled")},
                                                   {"options", {{"baseDir", "AppData"}}}}
                                                  .dump());
  ASSERT_TRUE(written.ok) << written.value;
  EXPECT_EQ(test::read_file(data / "images" / "b" / "b.png"), "pulled");
  // Or in one call, the folders made with the file; never outside the data folder.
  auto made = [&](const std::string& path) {
    return json{{"path", path},
                {"data", encoding::base64_encode("made")},
                {"options", {{"baseDir", "AppData"}, {"recursive", true}}}}
        .dump();
  };
  Reply in_new_folders = run("plugin:fs|write_file", made("images/c/d/c.png"));
  ASSERT_TRUE(in_new_folders.ok) << in_new_folders.value;
  EXPECT_EQ(test::read_file(data / "images" / "c" / "d" / "c.png"), "made");
  EXPECT_EQ(error_of("plugin:fs|write_file", made("../outside/c.png")),
            "forbidden path: " + (data / "../outside/c.png").string());
  EXPECT_FALSE(fs::exists(tmp / "outside"));
  // A file where a folder would go stays as it was.
  error_of("plugin:fs|write_file", made("images/a/a.png/c.png"));
  EXPECT_EQ(test::read_file(data / "images" / "a" / "a.png"), std::string("\x89PNG\0\xff", 6));
  EXPECT_EQ(
      error_of("plugin:fs|write_file",
               json{{"path", "../escape.txt"}, {"data", ""}, {"options", {{"baseDir", "AppData"}}}}
                   .dump()),
      "forbidden path: " + (data / "../escape.txt").string());
  EXPECT_FALSE(fs::exists(tmp / "escape.txt"));
  EXPECT_EQ(error_of("plugin:fs|write_file",
                     R"({"path":"x","data":"!!","options":{"baseDir":"AppData"}})"),
            "invalid args `data` for command `write_file`: invalid base64 text");
  EXPECT_EQ(error_of("plugin:fs|read_file", R"({"path":"x","options":{"baseDir":"Home"}})"),
            "invalid args `options` for command `read_file`: unknown base directory \"Home\"");

  Reply listing = run("plugin:fs|read_dir", json{{"path", data.string()}}.dump());
  ASSERT_TRUE(listing.ok) << listing.value;
  EXPECT_EQ(listing.value, json::parse(R"([{"name":"images","isDirectory":true,"isFile":false,
                                           "isSymlink":false}])"));
  EXPECT_EQ(run("plugin:fs|exists", json{{"path", image}}.dump()).value, true);
  EXPECT_EQ(error_of("plugin:fs|read_file", json{{"path", data.string()}}.dump()),
            "Is a directory (os error 21)");
}

TEST_F(ShellPlugins, WriteFileReplacesTheFileWholeOrNotAtAll) {
  const fs::path target = data / "images" / "a" / "a.png";
  auto write = [&](const std::string& bytes) {
    return run("plugin:fs|write_file", json{{"path", "images/a/a.png"},
                                            {"data", encoding::base64_encode(bytes)},
                                            {"options", {{"baseDir", "AppData"}}}}
                                           .dump());
  };
  auto siblings = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  };
  ASSERT_TRUE(write("new bytes").ok);
  EXPECT_EQ(test::read_file(target), "new bytes");
  EXPECT_EQ(siblings(), std::set<std::string>{"a.png"}) << "no temporary sibling is left";

  // A write that fails midway (the file-size limit cuts it after 4 bytes) keeps the old file.
  // Run in a child, since the limit holds for the whole process.
  const std::string big(64 * 1024, 'x');
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Reply r = write(big);
    ::_exit(r.ok ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut write is reported as failed";
  EXPECT_EQ(test::read_file(target), "new bytes");
  EXPECT_EQ(siblings(), std::set<std::string>{"a.png"});
}

TEST_F(ShellPlugins, WriteFilesWritesSeveralWholeOrNamesTheOneThatFailed) {
  auto file = [](const std::string& path, const std::string& bytes) {
    return json{{"path", path}, {"data", encoding::base64_encode(bytes)}};
  };
  auto write = [&](json files, bool recursive = true) {
    return json{{"files", std::move(files)},
                {"options", {{"baseDir", "AppData"}, {"recursive", recursive}}}}
        .dump();
  };
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      if (e.path().filename().string().starts_with(".qn-write-")) names.push_back(e.path());
    }
    return names;
  };
  // New folders, a file replaced, and no temporary sibling left.
  Reply written =
      run("plugin:fs|write_files",
          write(json::array({file("images/n/n.png", "new"), file("images/a/a.png", "replaced"),
                             file("images/m/m.png", std::string(200000, 'm'))})));
  ASSERT_TRUE(written.ok) << written.value;
  EXPECT_EQ(test::read_file(data / "images" / "n" / "n.png"), "new");
  EXPECT_EQ(test::read_file(data / "images" / "a" / "a.png"), "replaced");
  EXPECT_EQ(test::read_file(data / "images" / "m" / "m.png"), std::string(200000, 'm'));
  EXPECT_TRUE(run("plugin:fs|write_files", write(json::array())).ok);
  EXPECT_TRUE(leftovers().empty());

  // Bad arguments anywhere in the list: nothing at all is written.
  struct Refused {
    const char* what;
    json files;
    std::string error;
  };
  const Refused refused[] = {
      {"a path outside", json::array({file("images/x/x.png", "x"), file("../out.png", "x")}),
       "forbidden path: " + (data / "../out.png").string()},
      {"bad base64",
       json::array({file("images/x/x.png", "x"), json{{"path", "images/y.png"}, {"data", "!!"}}}),
       "invalid args `data` for command `write_files`: invalid base64 text"},
      {"no data", json::array({json{{"path", "images/y.png"}}}),
       "invalid args `data` for command `write_files`: expected the file's bytes as base64 text"},
      {"no path", json::array({json{{"data", ""}}}),
       "invalid args `files` for command `write_files`: each file needs a path and its data"},
      {"not a list", json{{"path", "images/y.png"}},
       "invalid args `files` for command `write_files`: expected a list of {path, data}"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(error_of("plugin:fs|write_files", write(c.files)), c.error) << c.what;
    EXPECT_FALSE(fs::exists(data / "images" / "x")) << c.what;
  }
  EXPECT_FALSE(fs::exists(tmp / "out.png"));

  // A file that cannot be written (its folder is a file) is named; those before it are kept
  // whole, those after it are not begun.
  Reply failed = run(
      "plugin:fs|write_files",
      write(json::array({file("images/b/b.png", "before"), file("images/a/a.png/c.png", "cannot"),
                         file("images/z/z.png", "after")})));
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(failed.value.get<std::string>().starts_with("images/a/a.png/c.png: "))
      << failed.value;
  EXPECT_EQ(test::read_file(data / "images" / "b" / "b.png"), "before");
  EXPECT_EQ(test::read_file(data / "images" / "a" / "a.png"), "replaced");
  EXPECT_FALSE(fs::exists(data / "images" / "z"));
  // Without recursive, a missing folder fails as write_file does.
  Reply flat =
      run("plugin:fs|write_files", write(json::array({file("images/q/q.png", "q")}), false));
  ASSERT_FALSE(flat.ok);
  EXPECT_EQ(flat.value, "images/q/q.png: No such file or directory (os error 2)");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ShellPlugins, WriteFilesWithCreateNewKeepsAFileAlreadyThereAndSaysSo) {
  auto write = [&](json files) {
    json args = {{"files", std::move(files)},
                 {"options", {{"baseDir", "AppData"}, {"recursive", true}, {"createNew", true}}}};
    return call(shell, Caller{}, "plugin:fs|write_files", args, "");
  };
  auto file = [](const std::string& path, const std::string& bytes) {
    return json{{"path", path}, {"data", encoding::base64_encode(bytes)}};
  };
  Reply fresh = write(json::array({file("images/c/c.png", "first")}));
  ASSERT_TRUE(fresh.ok) << fresh.value;
  EXPECT_EQ(test::read_file(data / "images" / "c" / "c.png"), "first");
  // The file there is kept, the write is named, the one before it is written, and no sibling stays.
  Reply kept = write(json::array({file("images/d/d.png", "d"), file("images/c/c.png", "second")}));
  ASSERT_FALSE(kept.ok);
  EXPECT_EQ(kept.value, "images/c/c.png: File exists (os error 17)");
  EXPECT_EQ(test::read_file(data / "images" / "c" / "c.png"), "first");
  EXPECT_EQ(test::read_file(data / "images" / "d" / "d.png"), "d");
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".qn-write-")) << e.path();
  }
}

TEST_F(ShellPlugins, WriteFilesTakesRawBytesFromTheBodyAndRefusesABodyThatDoesNotFit) {
  auto sized = [](const std::string& path, size_t size) {
    return json{{"path", path}, {"size", size}};
  };
  auto write = [&](json files, std::string_view body) {
    json args = {{"files", std::move(files)},
                 {"options", {{"baseDir", "AppData"}, {"recursive", true}}}};
    return call(shell, Caller{}, "plugin:fs|write_files", args, body);
  };
  // Raw bytes, NUL and all, cut into the files in order; an empty file takes none.
  const std::string png("\x89PNG\0\xff\0", 7);
  Reply written = write(json::array({sized("images/r/r.png", 7), sized("images/e/e.png", 0),
                                     sized("images/s/s.png", 2)}),
                        png + "ok");
  ASSERT_TRUE(written.ok) << written.value;
  EXPECT_EQ(test::read_file(data / "images" / "r" / "r.png"), png);
  EXPECT_EQ(test::read_file(data / "images" / "e" / "e.png"), "");
  EXPECT_EQ(test::read_file(data / "images" / "s" / "s.png"), "ok");

  const std::string bad = "invalid args `files` for command `write_files`: ";
  struct Refused {
    const char* what;
    json files;
    std::string body;
    std::string error;
  };
  const Refused refused[] = {
      {"a body cut short", json::array({sized("images/x/x.png", 2), sized("images/y/y.png", 4)}),
       "abcde", bad + "the files' sizes need more than the 5 bytes sent"},
      {"a body longer than the files", json::array({sized("images/x/x.png", 2)}), "abc",
       bad + "the files' sizes add up to 2 bytes, but 3 were sent"},
      {"bytes and no file", json::array(), "abc",
       bad + "the files' sizes add up to 0 bytes, but 3 were sent"},
      {"a path outside", json::array({sized("images/x/x.png", 1), sized("../out.png", 1)}), "ab",
       "forbidden path: " + (data / "../out.png").string()},
      {"a size that is no length", json::array({json{{"path", "images/x/x.png"}, {"size", -1}}}),
       "", "invalid args `size` for command `write_files`: expected the file's length in bytes"},
      {"a size and data both",
       json::array({json{{"path", "images/x/x.png"}, {"size", 1}, {"data", "eA=="}}}), "x",
       bad + "a file gives its bytes as data or by size, not both"},
  };
  for (const auto& c : refused) {
    Reply r = write(c.files, c.body);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.value, c.error) << c.what;
    EXPECT_FALSE(fs::exists(data / "images" / "x")) << c.what;
  }
  EXPECT_FALSE(fs::exists(tmp / "out.png"));

  // Another command given bytes refuses them rather than dropping them.
  Reply other = call(shell, Caller{}, "plugin:fs|write_file",
                     json{{"path", "images/z.png"}, {"data", "eA=="}}, "x");
  EXPECT_EQ(other.value, "the command plugin:fs|write_file takes no byte body");
  EXPECT_FALSE(fs::exists(data / "images" / "z.png"));
}

TEST_F(ShellPlugins, ResolveDirectoryAnswersTheAppDataFolder) {
  EXPECT_EQ(run("plugin:path|resolve_directory", R"({"directory":"AppData"})").value,
            data.string());
  EXPECT_EQ(error_of("plugin:path|resolve_directory", R"({"directory":"Home"})"),
            "invalid args `directory` for command `resolve_directory`: unknown base directory "
            "\"Home\"");
}

TEST_F(ShellPlugins, FileAccessRefusesWhatIsNotARegularFileWithoutBlocking) {
  // A FIFO with no writer would block a plain open-and-read for ever (and one with no reader a
  // write); a socket cannot be opened at all. Each is refused at once with the same text.
  const fs::path fifo = data / "images" / "a" / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const fs::path sock = data / "images" / "a" / "sock";
  int sfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sfd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
      << std::strerror(errno);

  struct Case {
    const char* what;
    const char* command;
    fs::path path;
  };
  const Case cases[] = {
      {"reading a FIFO", "plugin:fs|read_file", fifo},
      {"writing a FIFO", "plugin:fs|write_file", fifo},
      {"reading a socket", "plugin:fs|read_file", sock},
      {"writing a socket", "plugin:fs|write_file", sock},
  };
  for (const auto& c : cases) {
    json args = {{"path", c.path.string()}, {"data", encoding::base64_encode("x")}};
    // A call that opened the FIFO or socket would block here until the suite's time-out.
    Reply r = run(c.command, args.dump());
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.value, "not a regular file: " + c.path.string()) << c.what;
  }
  ::close(sfd);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a refused write leaves the FIFO as it was";
}

TEST_F(ShellPlugins, DialogsAnswerThePickedPathsOrNull) {
  fake.next_answer = std::vector<std::string>{"/x/a.png", "/x/b.webp"};
  Reply picked = run("plugin:dialog|open", R"({"options":{"title":"Import","multiple":true,
      "filters":[{"name":"Images","extensions":["png","jpg","jpeg","webp"]}]}})");
  EXPECT_EQ(picked.value, json::parse(R"(["/x/a.png","/x/b.webp"])"));
  EXPECT_EQ(fake.last_title, "Import");
  EXPECT_TRUE(fake.last_multiple);
  ASSERT_EQ(fake.last_filters.size(), 1u);
  EXPECT_EQ(fake.last_filters[0].extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "webp"}));
  EXPECT_EQ(run("plugin:dialog|open", "{}").value, "/x/a.png");
  fake.next_answer.reset();
  EXPECT_EQ(run("plugin:dialog|open", R"({"options":{"multiple":true}})").value, nullptr);
  EXPECT_EQ(run("plugin:dialog|save", R"({"options":{"defaultPath":"tags.csv"}})").value, nullptr);
  EXPECT_EQ(error_of("plugin:dialog|open", R"({"options":{"filters":"png"}})"),
            "invalid args `options` for command `open`: filters must be a list of {name, "
            "extensions}");
}

TEST_F(ShellPlugins, WindowControlsAndEventSubscriptions) {
  for (const char* c : {"start_dragging", "toggle_maximize", "minimize", "close"}) {
    EXPECT_TRUE(run(std::string("plugin:window|") + c, R"({"label":"main"})").ok) << c;
  }
  EXPECT_EQ(fake.window_calls,
            (std::vector<std::string>{"start_dragging", "toggle_maximize", "minimize", "close"}));
  EXPECT_EQ(run("plugin:window|is_maximized").value, true);

  Reply first = run("plugin:event|listen", R"({"event":"sync-close-requested","handler":0})");
  Reply second = run("plugin:event|listen", R"({"event":"shell://drag-drop","handler":1})");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_LT(first.value.get<uint32_t>(), second.value.get<uint32_t>());
  EXPECT_EQ(run("plugin:event|unlisten", R"({"event":"x","eventId":1})").value, nullptr);
  EXPECT_EQ(error_of("plugin:event|listen", R"({"event":"bad name"})"),
            "invalid args `event` for command `listen`: Event name must include only "
            "alphanumeric characters, `-`, `/`, `:` and `_`.");
  EXPECT_EQ(error_of("plugin:path|dirname", R"({"path":"/"})"), "path does not have a parent");
}

TEST_F(ShellPlugins, TheHostAnswersEachCallOnceFromItsOwnThreads) {
  PluginHost host(shell);
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 8; ++i) {
    auto p = std::make_shared<std::promise<Reply>>();
    replies.push_back(p->get_future());
    host.call({}, "plugin:fs|exists", json{{"path", data.string()}},
              [p](Reply r) { p->set_value(std::move(r)); });
  }
  for (auto& f : replies) EXPECT_EQ(f.get().value, true);
}

}  // namespace
}  // namespace qn::shell_plugins

// Saving export files: the suggested name cut down to a bare name, the chosen path checked
// and given its extension, and the write through a scripted save dialog that answers under a
// temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "app/export_file.h"
#include "support/command_client.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Answers each save dialog from a queue (none = cancel) and records what it was asked.
class ScriptedDialogs : public Dialogs {
 public:
  struct Asked {
    std::string title, name;
    std::vector<FileFilter> filters;
  };
  Result<std::optional<std::string>> save_file(const std::string& title, const std::string& name,
                                               const std::vector<FileFilter>& filters) override {
    std::lock_guard lk(mu);
    asked.push_back({title, name, filters});
    if (answers.empty()) return AppError::background_task("no scripted answer");
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  Result<std::optional<std::vector<std::string>>> open_files(const std::string&,
                                                             const std::vector<FileFilter>&,
                                                             bool) override {
    return std::optional<std::vector<std::string>>();
  }
  std::mutex mu;
  std::deque<std::optional<std::string>> answers;
  std::vector<Asked> asked;
};

TEST(ExportNames, SuggestedNamesBecomeBareFileNamesWithTheExtension) {
  struct Case {
    std::string suggested;
    ExportFileKind kind;
    std::string name;
  } cases[] = {
      {"../../etc/passwd", ExportFileKind::Json, "passwd.json"},
      {"C:\\Users\\me\\Export.JSON", ExportFileKind::Json, "Export.JSON"},
      {"  .hidden ", ExportFileKind::Json, "hidden.json"},
      {"a:b*c?.json", ExportFileKind::Json, "abc.json"},
      {"...", ExportFileKind::Json, "export.json"},
      {"notes.txt", ExportFileKind::Json, "notes.txt.json"},
      {"report.", ExportFileKind::Json, "report..json"},
      {"dir/", ExportFileKind::Json, "export.json"},
      {"tags.CSV", ExportFileKind::Csv, "tags.CSV"},
      {"tags.json", ExportFileKind::Csv, "tags.json.csv"},
      {".json", ExportFileKind::Json, "json.json"},
      {"", ExportFileKind::Csv, "export.csv"},
      {"   ", ExportFileKind::Json, "export.json"},
      {" . . ", ExportFileKind::Json, " ..json"},
      {std::string("nul\0byte", 8), ExportFileKind::Json, "nulbyte.json"},
      {"del\x7F"
       "ete\xC2\x9F",
       ExportFileKind::Json, "delete.json"},
      {"<\"quoted\"|piped>", ExportFileKind::Json, "quotedpiped.json"},
      {"\xE3\x80\x80Tags \xE2\x80\x94 \xE4\xBA\xBA\xE7\x89\xA9\xE2\x80\x83", ExportFileKind::Csv,
       "Tags \xE2\x80\x94 \xE4\xBA\xBA\xE7\x89\xA9.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_suggested_name(c.suggested, c.kind), c.name) << json(c.suggested).dump();
  }
}

TEST(ExportNames, ChosenPathsKeepOrTakeTheExtensionAndNeverNameAFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "folder.json");
  fs::create_directories(dir / "plain");
  const std::string d = dir.str();
  struct Case {
    std::string picked;
    ExportFileKind kind;
    std::string answer;  // the target, or the error text
  } cases[] = {
      {d + "/out", ExportFileKind::Json, d + "/out.json"},
      {d + "/OUT.Json", ExportFileKind::Json, d + "/OUT.Json"},
      {d + "/out.txt", ExportFileKind::Json, "invalid path: export must be a .json file, not .txt"},
      {d + "/out.", ExportFileKind::Csv, "invalid path: export must be a .csv file, not ."},
      {d + "/.json", ExportFileKind::Json, d + "/.json.json"},
      {d + "/tags.tar.CSV", ExportFileKind::Csv, d + "/tags.tar.CSV"},
      {d + "/folder", ExportFileKind::Json, "invalid path: export target is a folder"},
      {d + "/folder.json", ExportFileKind::Json, "invalid path: export target is a folder"},
      {d + "/plain/", ExportFileKind::Json, "invalid path: export target is a folder"},
  };
  for (const auto& c : cases) {
    auto r = resolve_export_target(c.picked, c.kind);
    EXPECT_EQ(r.ok() ? r->string() : r.error().text(), c.answer) << c.picked;
  }
}

TEST(ExportNames, DialogAnswersBecomeLocalPaths) {
  const std::string refused = "invalid path: not a local file path: ";
  struct Case {
    std::string location;
    std::string answer;
  } cases[] = {
      {"/tmp/a b.json", "/tmp/a b.json"},
      {"file:///tmp/a%20b%E2%80%94c.json",
       "/tmp/a b\xE2\x80\x94"
       "c.json"},
      {"file://localhost/tmp/x.json", "/tmp/x.json"},
      {"FILE://LocalHost/tmp/x.json", "/tmp/x.json"},
      {"file:/tmp/x.json", "/tmp/x.json"},
      {"file:///tmp/100%.json", "/tmp/100%.json"},
      {"file://server/share/x.json", refused + "file://server/share/x.json"},
      {"https://example.com/x.json", refused + "https://example.com/x.json"},
      {"x.json", refused + "x.json"},
      {"file:///tmp/a%00b.json", refused + "file:///tmp/a%00b.json"},
      {"", refused},
  };
  for (const auto& c : cases) {
    auto r = local_path_from_dialog(c.location);
    EXPECT_EQ(r.ok() ? r->string() : r.error().text(), c.answer) << c.location;
  }
}

class SaveExportFile : public ::testing::Test {
 protected:
  test::TempDir dir;
  ScriptedDialogs dialogs;
  test::CommandClient client{dir, &dialogs};
  fs::path out = dir / "exports";

  void SetUp() override { fs::create_directories(out); }

  test::Answer save(const std::string& kind, const std::string& name, const std::string& contents) {
    return client.call(
        "save_export_file",
        json({{"kind", kind}, {"suggestedName", name}, {"contents", contents}}).dump());
  }
  void answer(const std::optional<std::string>& a) {
    std::lock_guard lk(dialogs.mu);
    dialogs.answers.push_back(a);
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SaveExportFile, WritesExactlyTheBytesWhereTheDialogPoints) {
  std::string contents;
  while (contents.size() < (1u << 20))
    contents += "tag, \xE9\x95\xB7\xE3\x81\x84\xE9\xAB\xAA \xF0\x9F\x93\x81\r\n\"\\\n";
  answer((out / "templates").string());
  auto a = save("json", "../QuillNook templates.json", contents);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.json(), (out / "templates.json").string());
  EXPECT_EQ(test::read_file(out / "templates.json"), contents);
  // The dialog got the bare name and the kind's one filter, no title.
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].title, "");
  EXPECT_EQ(dialogs.asked[0].name, "QuillNook templates.json");
  ASSERT_EQ(dialogs.asked[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].filters[0].name, "JSON");
  EXPECT_EQ(dialogs.asked[0].filters[0].extensions, std::vector<std::string>{"json"});

  // A name at the system's limit of 255 bytes is written as well.
  const std::string longest = std::string(250, 'n') + ".json";
  answer((out / longest).string());
  ASSERT_TRUE(save("json", "long", "{}").ok);
  EXPECT_EQ(test::read_file(out / longest), "{}");
  fs::remove(out / longest);

  // A file URL is decoded; the CSV kind has its own filter.
  answer("file://localhost" + out.string() + "/tag%20insights.CSV");
  a = save("csv", "insights", "a,b\n");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.json(), (out / "tag insights.CSV").string());
  EXPECT_EQ(dialogs.asked[2].name, "insights.csv");
  EXPECT_EQ(dialogs.asked[2].filters[0].name, "CSV");
  EXPECT_EQ(files(), (std::vector<std::string>{"tag insights.CSV", "templates.json"}));
}

TEST_F(SaveExportFile, CancelAndRefusedLocationsWriteNothing) {
  answer(std::nullopt);
  auto a = save("json", "t.json", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  struct Case {
    std::string location;
    std::string error;
  } cases[] = {
      {"https://example.com/t.json",
       "invalid path: not a local file path: https://example.com/t.json"},
      {(out / "t.txt").string(), "invalid path: export must be a .json file, not .txt"},
      {(out / "missing" / "t.json").string(), "io error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    answer(c.location);
    EXPECT_EQ(
        client.error("save_export_file", R"({"kind":"json","suggestedName":"t","contents":"{}"})"),
        c.error);
  }
  fs::create_directories(out / "t.json");
  answer((out / "t").string());
  EXPECT_EQ(save("json", "t", "{}").text, "invalid path: export target is a folder");
  EXPECT_EQ(files(), std::vector<std::string>{"t.json"});
  // A kind the reader does not know never opens the dialog.
  size_t asked = dialogs.asked.size();
  EXPECT_EQ(save("JSON", "t", "{}").text,
            "invalid args `kind` for command `save_export_file`: unknown variant `JSON`, expected "
            "`json` or `csv`");
  EXPECT_EQ(dialogs.asked.size(), asked);
}

// The dialog asked about overwriting the name as typed; when the added extension lands on an
// existing file, the dialog opens again on that file before anything is written.
TEST_F(SaveExportFile, AnAddedExtensionThatLandsOnAFileAsksAgain) {
  test::write_file(out / "old.json", "keep me");
  answer((out / "old").string());
  answer(std::nullopt);
  EXPECT_EQ(save("json", "new", "replacement").text, "null");
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[1].name, (out / "old.json").string());
  EXPECT_EQ(test::read_file(out / "old.json"), "keep me");

  // Confirmed on the full name this time: replaced, keeping the file's permissions.
  ::chmod((out / "old.json").c_str(), 0640);
  answer((out / "old").string());
  answer((out / "old.json").string());
  auto a = save("json", "new", "replacement");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(test::read_file(out / "old.json"), "replacement");
  struct stat st {};
  ASSERT_EQ(::stat((out / "old.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(files(), std::vector<std::string>{"old.json"});
}

// A write that fails part-way (here the file-size limit stops it after 64 KiB) leaves the file
// it was replacing as it was, and no partial file behind.
TEST_F(SaveExportFile, AWriteThatFailsPartWayLeavesTheOldFile) {
  test::write_file(out / "big.json", "the previous export");
  std::string contents(1 << 20, 'x');
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  answer((out / "big.json").string());
  auto a = save("json", "big", contents);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "io error: File too large (os error 27)");
  EXPECT_EQ(test::read_file(out / "big.json"), "the previous export");
  EXPECT_EQ(files(), std::vector<std::string>{"big.json"});
}

}  // namespace
}  // namespace qn

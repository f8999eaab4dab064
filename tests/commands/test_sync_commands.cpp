// The sync commands through the dispatcher, as the page and the devserver reach them: the
// checkpoints, the pre-flight summary and pending list over files in a real data folder, the
// device identity, the dirty-row lists and the synced-row merges, with their exact texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <set>

#include "support/chunk_fixtures.h"
#include "support/command_client.h"
#include "support/library_rows.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string HASH(64, 'c');
const std::string EMPTY_PROVIDER = "invalid input: sync provider must not be empty";

std::string quoted(const std::string& s) { return json(s).dump(); }

class SyncCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::CommandClient client{dir};

  std::string text(const std::string& query) { return client.text(query); }

  std::string upsert_record(const std::string& provider, const std::string& record) {
    test::Answer a = client.call("upsert_sync_record", R"({"provider":)" + quoted(provider) +
                                                           R"(,"record":)" + record + "}");
    return a.ok ? a.text : "error: " + a.text;
  }
  json records(const std::string& provider) {
    return client.ok("list_sync_records", R"({"provider":)" + quoted(provider) + "}");
  }
  static std::string record(const std::string& path, const std::string& size = "1",
                            const std::string& extra = "") {
    return R"({"path":")" + path + R"(","sizeBytes":)" + size + R"(,"contentSha256":")" + HASH +
           "\"" + extra + "}";
  }

  // A file at a stored path, with a fixed modification time.
  void file(const std::string& rel, size_t size, int64_t mtime = 1700000000) {
    fs::create_directories((dir / rel).parent_path());
    test::write_file(dir / rel, std::string(size, 'x'));
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / rel).c_str(), times, 0), 0);
  }
  void image(const std::string& id, std::optional<std::string> path = {},
             std::optional<std::string> thumb = {}, bool deleted = false, bool demo = false,
             const std::string& stamp = "2024-01-01 00:00:00") {
    test::LibraryImage row{id};
    row.image_local_path = std::move(path);
    row.thumbnail_local_path = std::move(thumb);
    row.is_deleted = deleted;
    row.is_demo = demo;
    row.local_updated_at = stamp;
    test::add_image(*client.conn(), row);
  }
};

// ---------------------------------------------------------------------------------------------
// Checkpoints.

TEST_F(SyncCommands, EveryCheckpointCommandRefusesABlankProviderFirst) {
  for (const std::string provider : {"", " ", "\t\n "}) {
    const std::string p = quoted(provider);
    EXPECT_EQ(client.error("list_sync_records", R"({"provider":)" + p + "}"), EMPTY_PROVIDER);
    EXPECT_EQ(client.error("delete_sync_records_for_provider", R"({"provider":)" + p + "}"),
              EMPTY_PROVIDER);
    // Before the record's own checks, and before the file is looked at.
    EXPECT_EQ(upsert_record(provider, record("../x", "-1")), "error: " + EMPTY_PROVIDER);
    EXPECT_EQ(client.error("upsert_sync_records", R"({"provider":)" + p + R"(,"records":[]})"),
              EMPTY_PROVIDER);
    EXPECT_EQ(client.error("record_pulled_file", R"({"provider":)" + p +
                                                     R"(,"path":"../nothing","contentSha256":"x",)"
                                                     R"("remoteId":null})"),
              EMPTY_PROVIDER);
  }
}

TEST_F(SyncCommands, CheckpointsAreKeptPerProviderAsPassedAndOverwrittenWhole) {
  EXPECT_EQ(upsert_record("drive", record("images/b/b.png", "10", R"(,"remoteId":"r1")")), "null");
  EXPECT_EQ(upsert_record("drive", record("images/B/B.png", "5", R"(,"localMtimeSecs":7)")),
            "null");
  EXPECT_EQ(upsert_record(" drive", record("personas/p1.json.enc", "3")), "null");
  // Byte order of the path: upper case first.
  EXPECT_EQ(records("drive"), json::parse(R"([
    {"path":"images/B/B.png","sizeBytes":5,"contentSha256":")" +
                                          HASH + R"(","localMtimeSecs":7,"remoteId":null},
    {"path":"images/b/b.png","sizeBytes":10,"contentSha256":")" +
                                          HASH + R"(","localMtimeSecs":null,"remoteId":"r1"}])"));
  EXPECT_EQ(records(" drive").size(), 1u);
  EXPECT_EQ(records("drive ").size(), 0u);

  // A second write of the same path replaces every value and stamps it again.
  client.sql("UPDATE sync_records SET uploaded_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(upsert_record("drive", R"({"path":"images/b/b.png","sizeBytes":11,"contentSha256":")" +
                                       std::string(64, 'D') + R"("})"),
            "null");
  EXPECT_EQ(records("drive")[1], json::parse(R"({"path":"images/b/b.png","sizeBytes":11,
    "contentSha256":")" + std::string(64, 'd') +
                                             R"(","localMtimeSecs":null,"remoteId":null})"));
  EXPECT_EQ(text("SELECT count(*) FROM sync_records WHERE provider = 'drive'"), "2");
  EXPECT_NE(text("SELECT uploaded_at FROM sync_records WHERE path = 'images/b/b.png'"),
            "2000-01-01 00:00:00");

  EXPECT_EQ(client.ok("delete_sync_records_for_provider", R"({"provider":"drive"})"), 2);
  EXPECT_EQ(client.ok("delete_sync_records_for_provider", R"({"provider":"drive"})"), 0);
  EXPECT_EQ(records("drive"), json::array());
  EXPECT_EQ(records(" drive").size(), 1u);
}

TEST_F(SyncCommands, SeveralCheckpointsAreWrittenTogetherOrNotAtAll) {
  auto many = [&](const std::vector<std::string>& list) {
    std::string joined;
    for (const auto& r : list) joined += (joined.empty() ? "" : ",") + r;
    test::Answer a =
        client.call("upsert_sync_records", R"({"provider":"drive","records":[)" + joined + "]}");
    return a.ok ? a.text : "error: " + a.text;
  };
  EXPECT_EQ(many({}), "null");
  EXPECT_EQ(many({record("images/a/a.png", "1", R"(,"remoteId":"r1")"),
                  record("images/b/b.png", "2", R"(,"localMtimeSecs":5,"remoteId":"r2")")}),
            "null");
  EXPECT_EQ(records("drive"), json::parse(R"([
    {"path":"images/a/a.png","sizeBytes":1,"contentSha256":")" +
                                          HASH + R"(","localMtimeSecs":null,"remoteId":"r1"},
    {"path":"images/b/b.png","sizeBytes":2,"contentSha256":")" +
                                          HASH + R"(","localMtimeSecs":5,"remoteId":"r2"}])"));
  // One refused record, wherever it stands, leaves the others unwritten, the old ones as they were.
  EXPECT_EQ(many({record("images/a/a.png", "9", R"(,"remoteId":"new")"), record("", "1")}),
            "error: invalid input: sync record path must not be empty");
  EXPECT_EQ(many({record("images/c/c.png", "1"), record("images/d/d.png", "-1")}),
            "error: invalid input: size_bytes must be a non-negative whole number, got -1");
  EXPECT_EQ(records("drive").size(), 2u);
  EXPECT_EQ(text("SELECT remote_id FROM sync_records WHERE path = 'images/a/a.png'"), "r1");
}

TEST_F(SyncCommands, CheckpointNumbersAreWholeAndRefusalsWriteNothing) {
  const std::string range =
      "error: invalid input: size_bytes must be a non-negative whole number, got ";
  struct Case {
    std::string size;
    std::string answer;
    std::string stored;
  };
  const Case cases[] = {
      {"1.5", "null", "2"},
      {"2.5", "null", "3"},
      {"-0.0", "null", "0"},
      {"-0", "null", "0"},
      {"9007199254740991", "null", "9007199254740991"},
      {"1e3", "null", "1000"},
      {"-1", range + "-1", ""},
      {"9007199254740992", range + "9007199254740992", ""},
  };
  for (const auto& c : cases) {
    client.sql("DELETE FROM sync_records");
    EXPECT_EQ(upsert_record("p", record("a", "4", R"(,"remoteId":"keep")")), "null");
    EXPECT_EQ(upsert_record("p", record("a", c.size)), c.answer) << c.size;
    EXPECT_EQ(text("SELECT size_bytes FROM sync_records"), c.stored.empty() ? "4" : c.stored)
        << c.size;
    EXPECT_EQ(text("SELECT remote_id FROM sync_records"), c.stored.empty() ? "keep" : "<null>");
  }
  EXPECT_EQ(upsert_record("p", record("a", "1", R"(,"localMtimeSecs":-1)")),
            "error: invalid input: local_mtime_secs must be a non-negative whole number, got -1");
  EXPECT_EQ(upsert_record("p", record("a", "1", R"(,"localMtimeSecs":1.5)")), "null");
  EXPECT_EQ(text("SELECT local_mtime_secs FROM sync_records"), "2");
  EXPECT_EQ(upsert_record("p", record("a", "1", R"(,"localMtimeSecs":null)")), "null");
  EXPECT_EQ(text("SELECT local_mtime_secs FROM sync_records"), "<null>");
  // The argument reader refuses what is no checkpoint before the body runs.
  EXPECT_EQ(upsert_record("p", R"({"path":"a","sizeBytes":1})"),
            "error: invalid args `record` for command `upsert_sync_record`: missing field "
            "`contentSha256`");
  EXPECT_EQ(upsert_record("p", R"({"path":"a","sizeBytes":"1","contentSha256":"x"})"),
            "error: invalid args `record` for command `upsert_sync_record`: invalid type: "
            "string \"1\", expected f64");
}

TEST_F(SyncCommands, APulledFileIsRecordedOnTheTaskPoolWithWhatItIsNow) {
  file("images/p/p.png", 42, 1700000123);
  fs::create_directories(dir / "images/folder");
  EXPECT_EQ(client.ok("record_pulled_file", R"({"provider":"p","path":"images/p/p.png",
    "contentSha256":")" + std::string(64, 'E') + R"(","remoteId":"drive-id"})"),
            json());
  EXPECT_EQ(records("p"), json::parse(R"([{"path":"images/p/p.png","sizeBytes":42,
    "contentSha256":")" + std::string(64, 'e') +
                                      R"(","localMtimeSecs":1700000123,"remoteId":"drive-id"}])"));
  for (const char* path : {"images/folder", "images/gone.png", "../quillnook.db"}) {
    EXPECT_EQ(client.error("record_pulled_file", R"({"provider":"p","path":")" + std::string(path) +
                                                     R"(","contentSha256":")" + HASH + R"("})"),
              std::string("not found: pulled file ") + path + " is not on disk");
  }
  EXPECT_EQ(records("p").size(), 1u);
}

TEST_F(SyncCommands, PulledFilesAreRecordedTogetherWithWhatTheyAreNowOrNotAtAll) {
  file("images/a/a.png", 3, 1700000001);
  file("images/b/b.png", 5, 1700000002);
  auto pulled = [&](const std::string& files) {
    test::Answer a =
        client.call("record_pulled_files", R"({"provider":"p","files":[)" + files + "]}");
    return a.ok ? a.text : "error: " + a.text;
  };
  EXPECT_EQ(pulled(""), "null");
  // The records' own size and time are not taken: the files' are.
  EXPECT_EQ(pulled(record("images/a/a.png", "999", R"(,"localMtimeSecs":1,"remoteId":"r1")") + "," +
                   record("images/b/b.png", "0", R"(,"remoteId":"r2")")),
            "null");
  EXPECT_EQ(records("p"), json::parse(R"([
    {"path":"images/a/a.png","sizeBytes":3,"contentSha256":")" +
                                      HASH + R"(","localMtimeSecs":1700000001,"remoteId":"r1"},
    {"path":"images/b/b.png","sizeBytes":5,"contentSha256":")" +
                                      HASH + R"(","localMtimeSecs":1700000002,"remoteId":"r2"}])"));
  // A file missing from disk, or a bad hash, wherever it stands, leaves every record as it was.
  EXPECT_EQ(pulled(record("images/a/a.png", "3", R"(,"remoteId":"new")") + "," +
                   record("images/gone.png", "1")),
            "error: not found: pulled file images/gone.png is not on disk");
  EXPECT_EQ(pulled(R"({"path":"images/b/b.png","sizeBytes":5,"contentSha256":"nothex",)"
                   R"("remoteId":"new"})"),
            "error: invalid input: sync record content_sha256 must be 64 hex characters");
  EXPECT_EQ(text("SELECT group_concat(remote_id) FROM sync_records ORDER BY path"), "r1,r2");
}

// ---------------------------------------------------------------------------------------------
// The pre-flight.

class SyncPreflight : public SyncCommands {
 protected:
  // The summary as the page asks for it.
  json summary(const std::string& since = "", bool originals = true, bool thumbnails = false,
               const std::string& provider = "p") {
    return client.ok(
        "get_sync_local_summary",
        json{{"provider", provider},
             {"pushSince", since},
             {"scope", {{"includeOriginals", originals}, {"includeThumbnails", thumbnails}}}}
            .dump());
  }
  json pending(bool originals = true, bool thumbnails = false) {
    return client.ok(
        "list_sync_pending_files",
        json{{"provider", "p"},
             {"scope", {{"includeOriginals", originals}, {"includeThumbnails", thumbnails}}}}
            .dump());
  }
  static json figures(uint32_t total, double total_bytes, uint32_t pending, double pending_bytes,
                      uint32_t missing) {
    return {{"totalFileCount", total},
            {"totalBytes", total_bytes},
            {"pendingFileCount", pending},
            {"pendingBytes", pending_bytes},
            {"missingFileCount", missing}};
  }
  // The bundle's size on the drive: every row exactly as the seven dirty lists answer it
  // (each answer is "[" rows joined by "," "]"), plus the sealing.
  double bundle_bytes() {
    uint64_t bytes = 28;
    for (const char* list :
         {"list_dirty_personas", "list_dirty_source_images", "list_dirty_prompt_chunks",
          "list_dirty_persona_source_image_mappings", "list_dirty_template_folders",
          "list_dirty_prompt_templates", "list_dirty_tag_translations"}) {
      test::Answer a = client.call(list, R"({"since":""})");
      EXPECT_TRUE(a.ok) << list;
      const size_t n = a.json().size();
      if (n > 0) bytes += a.text.size() - 2 - (n - 1);
    }
    return static_cast<double>(bytes);
  }
  void checkpoint(const std::string& path, int64_t size, std::optional<int64_t> mtime) {
    std::string extra = mtime ? R"(,"localMtimeSecs":)" + std::to_string(*mtime) : "";
    ASSERT_EQ(upsert_record("p", record(path, std::to_string(size), extra)), "null");
  }
};

TEST_F(SyncPreflight, AnEmptyLibraryCountsNothingAndTheScopeMustBeWhole) {
  EXPECT_EQ(summary(), figures(0, 0, 0, 0, 0));
  EXPECT_EQ(summary("", true, true), figures(0, 0, 0, 0, 0));
  EXPECT_EQ(pending(), json::array());
  // A checkpoint alone is no row and no file.
  checkpoint("personas/x.json.enc", 9, std::nullopt);
  EXPECT_EQ(summary(), figures(0, 0, 0, 0, 0));
  EXPECT_EQ(client.error("get_sync_local_summary",
                         R"({"provider":"p","pushSince":"","scope":{"includeOriginals":true}})"),
            "invalid args `scope` for command `get_sync_local_summary`: missing field "
            "`includeThumbnails`");
  EXPECT_EQ(client.error(
                "list_sync_pending_files",
                R"({"provider":" ","scope":{"includeOriginals":true,"includeThumbnails":true}})"),
            EMPTY_PROVIDER);
  EXPECT_EQ(client.error("get_sync_local_summary",
                         R"({"provider":"\t","pushSince":"",)"
                         R"("scope":{"includeOriginals":true,"includeThumbnails":false}})"),
            EMPTY_PROVIDER);
  EXPECT_EQ(client.error("get_sync_local_summary",
                         R"({"provider":"p","pushSince":null,"scope":[true,true]})"),
            "invalid args `pushSince` for command `get_sync_local_summary`: invalid type: null, "
            "expected a string");
}

TEST_F(SyncPreflight, RowsMakeOneBundlePendingWholeWhenAnyRowIsNewerThanTheCursor) {
  client.ok("create_persona", R"({"name":"Ann"})");
  client.ok("create_template_folder", R"({"input":{"name":"F"}})");
  client.ok("create_prompt_template",
            R"({"input":{"title":"T","tags":[{"text":"a","category":null}],"variables":[]}})");
  client.ok(
      "save_tag_translations",
      R"({"translations":[{"tagEn":"cat","language":"ja","translatedText":"neko","source":"manual"}]})");
  image("i1", {}, {}, false, false, "2024-01-01 00:00:00");
  client.ok(
      "save_prompt_chunks",
      R"({"sourceImageId":"i1","chunks":[{"category":"SUBJECT","textEn":"cat, hat","confidence":0.5}]})");
  // Every row a stamp in the past; one row stands alone at the latest.
  client.sql(
      "UPDATE personas SET local_updated_at = '2024-01-01 00:00:00';"
      "UPDATE template_folders SET local_updated_at = '2024-01-01 00:00:00';"
      "UPDATE prompt_templates SET local_updated_at = '2024-01-01 00:00:00';"
      "UPDATE tag_translations SET local_updated_at = '2024-01-01 00:00:00';"
      "UPDATE prompt_chunks SET local_updated_at = '2024-01-02 00:00:00';");
  const double b = bundle_bytes();
  ASSERT_GT(b, 600);

  // No files in scope: the bundle alone; the image's file is missing with originals.
  EXPECT_EQ(summary("", false, false), figures(1, b, 1, b, 0));
  EXPECT_EQ(summary("", true, false), figures(1, b, 1, b, 1));
  EXPECT_EQ(summary("2024-01-01 12:00:00", false), figures(1, b, 1, b, 0));
  // A row stamped exactly at the cursor is not newer.
  EXPECT_EQ(summary("2024-01-02 00:00:00", false), figures(1, b, 0, 0, 0));
  EXPECT_EQ(summary("2024-01-02 00:00:00 ", false), figures(1, b, 0, 0, 0));
  EXPECT_EQ(summary("2024-01-01 23:59:59", false), figures(1, b, 1, b, 0));
  // Tombstones travel too: a deleted persona still counts, and its new stamp makes it pending.
  const std::string persona = client.ok("list_personas")[0]["id"];
  client.ok("delete_persona", R"({"id":")" + persona + "\"}");
  const double b2 = bundle_bytes();
  EXPECT_EQ(summary("2024-01-02 00:00:00", false), figures(1, b2, 1, b2, 0));
}

TEST_F(SyncPreflight, FilesCountWhenPresentAndArePendingUntilTheirCheckpointMatches) {
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    image(id, {}, "thumbnails/" + std::string(id) + "/" + id + ".jpg");
    file("images/" + std::string(id) + "/" + id + ".png", 100);
  }
  file("thumbnails/a/a.jpg", 7);
  const double b = bundle_bytes();
  checkpoint("images/a/a.png", 100, 1700000000);    // matches
  checkpoint("images/b/b.png", 101, 1700000000);    // size differs
  checkpoint("images/c/c.png", 100, 1700000001);    // time differs
  checkpoint("images/d/d.png", 100, std::nullopt);  // the file has a time
  // e: no checkpoint at all.
  const double f = 128;
  EXPECT_EQ(summary("9"), figures(6, b + 5 * f, 4, 4 * f, 0));
  EXPECT_EQ(pending(), json::parse(R"([
    {"path":"images/b/b.png","sizeBytes":100,"mtimeSecs":1700000000},
    {"path":"images/c/c.png","sizeBytes":100,"mtimeSecs":1700000000},
    {"path":"images/d/d.png","sizeBytes":100,"mtimeSecs":1700000000},
    {"path":"images/e/e.png","sizeBytes":100,"mtimeSecs":1700000000}])"));

  // Thumbnails in scope: a's is present and new; the other four are set but absent.
  EXPECT_EQ(summary("9", true, true), figures(7, b + 5 * f + 35, 5, 4 * f + 35, 4));
  EXPECT_EQ(pending(true, true).size(), 5u);
  EXPECT_EQ(pending(true, true)[0]["path"], "thumbnails/a/a.jpg");
  EXPECT_EQ(summary("9", false, true), figures(2, b + 35, 1, 35, 4));

  // Another provider's checkpoints change nothing; an empty list leaves every file pending.
  EXPECT_EQ(summary("9", true, false, "other"), figures(6, b + 5 * f, 5, 5 * f, 0));
  client.ok("delete_sync_records_for_provider", R"({"provider":"p"})");
  EXPECT_EQ(pending().size(), 5u);
}

TEST_F(SyncPreflight, WhatIsNotAPresentFileOfALiveRowCountsAsMissingOrNotAtAll) {
  file("images/ok/ok.png", 10);
  file("images/gone/gone.png", 10);
  file("quillnook-outside.png", 10);
  fs::create_directories(dir / "images/dir");
  fs::create_symlink(dir / "images/ok/ok.png", dir / "images/link.png");
  image("ok");
  image("twin", "images/ok/ok.png");  // the same file again: counted once
  image("gone", {}, {}, true);        // deleted row: its file counts nowhere
  image("unsafe", "images/../quillnook-outside.png");
  image("absolute", (dir / "quillnook-outside.png").string());
  image("dir", "images/dir");
  image("link", "images/link.png");
  image("demo", "images/ok/ok.png", {}, false, true);
  file("images/demo/demo.png", 10);
  image(test::DEMO_IMAGE_ID, "images/demo/demo.png", {}, false, true);
  client.sql(
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, confidence, "
      "created_at, local_updated_at, is_deleted) VALUES ('dc', '" +
      std::string(test::DEMO_IMAGE_ID) + "', 'SUBJECT', 'demo', 1, 'x', 'x', 0)");

  const double b = bundle_bytes();
  // The demo rows are in no dirty list, so in no bundle byte; its file is no file of the sync.
  EXPECT_EQ(client.ok("list_dirty_prompt_chunks", R"({"since":""})"), json::array());
  EXPECT_EQ(summary(), figures(2, b + 38, 2, b + 38, 4));
  EXPECT_EQ(pending(),
            json::parse(R"([{"path":"images/ok/ok.png","sizeBytes":10,"mtimeSecs":1700000000}])"));
  // The missing list is the summary's missing count, path by path, in row order.
  EXPECT_EQ(
      client.ok("list_sync_missing_files",
                R"({"provider":"p","scope":{"includeOriginals":true,"includeThumbnails":false}})"),
      json::parse(R"(["images/../quillnook-outside.png",")" +
                  (dir / "quillnook-outside.png").string() +
                  R"(","images/dir","images/link.png"])"));
  EXPECT_EQ(client.error(
                "list_sync_missing_files",
                R"({"provider":"","scope":{"includeOriginals":true,"includeThumbnails":false}})"),
            EMPTY_PROVIDER);
}

TEST_F(SyncPreflight, ThePendingListIsTheSummarysPendingFilesOnAnyLibrary) {
  std::mt19937 rng(2026);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int i = 0; i < 300; ++i) {
    const std::string id = "img" + std::to_string(i);
    const std::string path = pick(10) == 0 ? "images/img" + std::to_string(pick(i + 1)) + "/x.png"
                                           : "images/" + id + "/" + id + ".png";
    std::optional<std::string> thumb;
    if (pick(2)) thumb = "thumbnails/" + id + "/" + id + ".jpg";
    image(id, path, thumb, pick(8) == 0);
    const int64_t mtime = 1700000000 + pick(3);
    if (pick(6)) file(path, 1 + static_cast<size_t>(pick(50)), mtime);
    if (thumb && pick(3)) file(*thumb, 1 + static_cast<size_t>(pick(9)), mtime);
    switch (pick(5)) {
      case 0:
        checkpoint(path, 1 + pick(50), mtime);
        break;
      case 1:
        checkpoint(path, 1 + pick(50), 1700000000 + pick(3));
        break;
      case 2:
        checkpoint(path, 1 + pick(50), std::nullopt);
        break;
      default:
        break;
    }
    if (thumb && pick(2)) checkpoint(*thumb, 1 + pick(9), mtime);
  }
  for (const auto& [originals, thumbnails] :
       {std::pair{true, false}, {true, true}, {false, true}}) {
    const json s = summary("9999", originals, thumbnails);
    const json list = pending(originals, thumbnails);
    double bytes = 0;
    std::set<std::string> paths;
    for (const auto& f : list) {
      bytes += f["sizeBytes"].get<double>() + 28;
      paths.insert(f["path"].get<std::string>());
      const auto on_disk = fs::file_size(dir / f["path"].get<std::string>());
      EXPECT_EQ(f["sizeBytes"], on_disk);
    }
    EXPECT_EQ(paths.size(), list.size());
    EXPECT_EQ(s["pendingFileCount"], list.size()) << originals << thumbnails;
    EXPECT_EQ(s["pendingBytes"], bytes) << originals << thumbnails;
    EXPECT_GT(list.size(), 20u);
    EXPECT_GT(s["missingFileCount"].get<int>(), 20);
  }
}

// ---------------------------------------------------------------------------------------------
// Device identity.

TEST_F(SyncCommands, TheDeviceInfoKeepsItsId) {
  const json first = client.ok("get_device_info");
  EXPECT_EQ(first["os"], "Linux");
  EXPECT_EQ(first["deviceId"].get<std::string>().size(), 36u);
  EXPECT_FALSE(first["deviceName"].get<std::string>().empty());
  EXPECT_EQ(client.ok("get_device_info"), first);
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'device_id'"), first["deviceId"]);
}

// ---------------------------------------------------------------------------------------------
// Dirty rows and synced rows.

TEST_F(SyncCommands, DirtyListsGiveRowsAfterTheCursorOldestFirstTombstonesIncluded) {
  test::insert_persona(*client.conn(), "pa");
  image("i2", {}, "thumbnails/i2/i2.jpg", true, false, "2024-02-02 00:00:00");
  image("i1", {}, {}, false, false, "2024-01-01 00:00:00");
  image(test::DEMO_IMAGE_ID, "images/demo/demo.png", {}, false, true, "2024-03-03 00:00:00");
  test::insert_mapping(*client.conn(), "pa", "i1");
  test::insert_mapping(*client.conn(), "pa", test::DEMO_IMAGE_ID);

  auto ids = [&](const std::string& list, const std::string& since, const char* key = "id") {
    std::vector<std::string> out;
    for (const auto& row : client.ok(list, json{{"since", since}}.dump())) out.push_back(row[key]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids("list_dirty_source_images", ""), (V{"i1", "i2"}));
  EXPECT_EQ(ids("list_dirty_source_images", "2024-01-01 00:00:00"), V{"i2"});
  EXPECT_EQ(ids("list_dirty_source_images", "2024-02-02 00:00:00"), V{});
  EXPECT_EQ(ids("list_dirty_persona_source_image_mappings", ""), V{"pa/i1"});
  EXPECT_EQ(ids("list_dirty_personas", ""), V{"pa"});
  EXPECT_EQ(ids("list_dirty_personas", "9999"), V{});
  // Stored paths stay relative; the tombstone is listed as such.
  const json images = client.ok("list_dirty_source_images", R"({"since":""})");
  EXPECT_EQ(images[1]["imageLocalPath"], "images/i2/i2.png");
  EXPECT_EQ(images[1]["thumbnailLocalPath"], "thumbnails/i2/i2.jpg");
  EXPECT_EQ(images[1]["isDeleted"], true);

  client.ok(
      "save_tag_translations",
      R"({"translations":[{"tagEn":"cat","language":"ja","translatedText":"neko","source":"manual"}]})");
  EXPECT_EQ(ids("list_dirty_tag_translations", "", "tagEn"), V{"cat"});
  EXPECT_EQ(client.ok("list_dirty_prompt_chunks", R"({"since":""})"), json::array());

  for (const char* list :
       {"list_dirty_personas", "list_dirty_source_images", "list_dirty_prompt_chunks",
        "list_dirty_persona_source_image_mappings", "list_dirty_tag_translations"}) {
    EXPECT_EQ(client.error(list, R"({"since":null})"),
              std::string("invalid args `since` for command `") + list +
                  "`: invalid type: null, expected a string");
    EXPECT_EQ(client.error(list, "{}"), std::string("invalid args `since` for command `") + list +
                                            "`: command " + list + " missing required key since");
  }
}

// One row of each table the single-row merges carry, stamped `stamp`, with `value` in a field
// the merge replaces.
json synced_row(const std::string& command, const std::string& stamp, const std::string& value) {
  if (command == "upsert_synced_persona") {
    return {{"id", "p1"},         {"name", value},           {"createdAt", "2024-01-01 00:00:00"},
            {"updatedAt", stamp}, {"localUpdatedAt", stamp}, {"isDeleted", false}};
  }
  if (command == "upsert_synced_source_image") {
    return {{"id", "i1"},
            {"imageLocalPath", "images/i1/i1.png"},
            {"originalName", value},
            {"createdAt", "2024-01-01 00:00:00"},
            {"localUpdatedAt", stamp},
            {"isDeleted", false}};
  }
  if (command == "upsert_synced_prompt_chunk") {
    return {{"id", "c1"},
            {"sourceImageId", "i1"},
            {"category", "SUBJECT"},
            {"textEn", value},
            {"confidence", 0.5},
            {"createdAt", "2024-01-01 00:00:00"},
            {"localUpdatedAt", stamp},
            {"isDeleted", false}};
  }
  return {{"id", "m1"},
          {"personaId", value == "old" ? "p1" : "p2"},
          {"sourceImageId", "i1"},
          {"localUpdatedAt", stamp},
          {"isDeleted", false}};
}

TEST_F(SyncCommands, SyncedRowsMergeNewestWinsAndAnswerTheStoredRow) {
  test::insert_persona(*client.conn(), "p2");
  const char* t1 = "2024-05-01 00:00:00";
  const char* t2 = "2024-06-01 00:00:00";
  for (const char* command :
       {"upsert_synced_persona", "upsert_synced_source_image", "upsert_synced_prompt_chunk",
        "upsert_synced_persona_source_image_mapping"}) {
    auto merge = [&](const std::string& stamp, const std::string& value) {
      return client.ok(command, json{{"row", synced_row(command, stamp, value)}}.dump());
    };
    const json first = merge(t1, "old");
    EXPECT_EQ(first["localUpdatedAt"], t1) << command;
    // Equal and older stamps keep the stored row and answer it.
    EXPECT_EQ(merge(t1, "tie"), first) << command;
    EXPECT_EQ(merge("2024-04-01 00:00:00", "older"), first) << command;
    const json newer = merge(t2, "new");
    EXPECT_EQ(newer["localUpdatedAt"], t2) << command;
    EXPECT_NE(newer, first) << command;
    EXPECT_EQ(merge(t1, "old"), newer) << command;
  }
  EXPECT_EQ(text("SELECT name FROM personas WHERE id = 'p1'"), "new");
  EXPECT_EQ(text("SELECT text_en FROM prompt_chunks WHERE id = 'c1'"), "new");
  EXPECT_EQ(text("SELECT tag_key FROM chunk_tags WHERE chunk_id = 'c1'"), "new");
  EXPECT_EQ(text("SELECT persona_id FROM persona_source_image_mappings WHERE id = 'm1'"), "p2");
}

// A synced stamp must be the store's own text: anything else would be stored as a number and
// break every later read of the table. The row is refused and nothing of it is stored.
TEST_F(SyncCommands, ASyncedRowWhoseStampIsNotTheStoresTextIsRefusedWhole) {
  test::insert_persona(*client.conn(), "p2");
  image("i1");
  struct Case {
    const char* command;
    const char* table;
    const char* field;
    const char* value;
  };
  const Case cases[] = {
      {"upsert_synced_persona", "personas", "createdAt", "1700000000"},
      {"upsert_synced_persona", "personas", "updatedAt", "2024"},
      {"upsert_synced_persona", "personas", "localUpdatedAt", " 42 "},
      {"upsert_synced_source_image", "source_images", "createdAt", "1.5"},
      {"upsert_synced_source_image", "source_images", "localUpdatedAt", "2024-05-01T00:00:00"},
      {"upsert_synced_prompt_chunk", "prompt_chunks", "createdAt", "2024-05-01 00:00:00|x"},
      {"upsert_synced_prompt_chunk", "prompt_chunks", "localUpdatedAt", "2024-05-01 24:00:00"},
      {"upsert_synced_persona_source_image_mapping", "persona_source_image_mappings",
       "localUpdatedAt", "2024-05-01 00:00:00 "},
  };
  for (const auto& c : cases) {
    const std::string before = text(std::string("SELECT count(*) FROM ") + c.table);
    json row = synced_row(c.command, "2024-05-01 00:00:00", "old");
    if (std::string(c.command) == "upsert_synced_source_image") row["id"] = "i2";
    if (std::string(c.command) == "upsert_synced_source_image") {
      row["imageLocalPath"] = "images/i2/i2.png";
    }
    row[c.field] = c.value;
    EXPECT_EQ(client.error(c.command, json{{"row", row}}.dump()),
              std::string("invalid input: ") + c.field +
                  " must be a UTC time \"YYYY-MM-DD HH:MM:SS\", got \"" + c.value + "\"")
        << c.command << " " << c.field;
    EXPECT_EQ(text(std::string("SELECT count(*) FROM ") + c.table), before) << c.command;
  }
  EXPECT_EQ(client.ok("list_personas").size(), 1u);
  EXPECT_EQ(client.ok("list_dirty_source_images", R"({"since":""})").size(), 1u);
}

TEST_F(SyncCommands, AMergedChunkReachesTheTagAggregatesAtOnce) {
  image("i1");
  EXPECT_EQ(client.ok("get_tag_catalog", "{}"), json::array());
  client.ok(
      "upsert_synced_prompt_chunk",
      json{{"row", synced_row("upsert_synced_prompt_chunk", "2024-05-01 00:00:00", "red hat")}}
          .dump());
  EXPECT_EQ(
      client.ok("get_tag_catalog", "{}"),
      json::parse(R"([{"tagKey":"red hat","tagEn":"red hat","category":"SUBJECT","count":1}])"));
  json gone = synced_row("upsert_synced_prompt_chunk", "2024-06-01 00:00:00", "red hat");
  gone["isDeleted"] = true;
  client.ok("upsert_synced_prompt_chunk", json{{"row", gone}}.dump());
  EXPECT_EQ(client.ok("get_tag_catalog", "{}"), json::array());
}

TEST_F(SyncCommands, MergesTheStoreRefusesComeBackWithTheDatabaseText) {
  EXPECT_EQ(client.error(
                "upsert_synced_prompt_chunk",
                json{{"row", synced_row("upsert_synced_prompt_chunk", "2024-01-01 00:00:00", "x")}}
                    .dump()),
            "database error: FOREIGN KEY constraint failed");
  image("i1");
  EXPECT_EQ(client.error("upsert_synced_persona_source_image_mapping",
                         json{{"row", synced_row("upsert_synced_persona_source_image_mapping",
                                                 "2024-01-01 00:00:00", "new")}}
                             .dump()),
            "database error: FOREIGN KEY constraint failed");
  EXPECT_EQ(client.error("upsert_synced_persona", R"({"row":{"id":"p"}})"),
            "invalid args `row` for command `upsert_synced_persona`: missing field `name`");
}

TEST_F(SyncCommands, ASyncedImageMayNameOnlyFilesOfTheLibrarysOwnFolders) {
  const std::string plain = "invalid path: not a plain relative storage path (segment ";
  struct Case {
    std::string image;
    std::optional<std::string> thumb;
    std::string error;
  };
  const Case cases[] = {
      {"images/../quillnook.db", std::nullopt, plain + "\"..\"): images/../quillnook.db"},
      {"/etc/passwd", std::nullopt, plain + "\"\"): /etc/passwd"},
      {"images/a./a.png", std::nullopt, plain + "\"a.\"): images/a./a.png"},
      {"images/i1/i1.png", "thumbnails/../../x.jpg", plain + "\"..\"): thumbnails/../../x.jpg"},
      // Plain paths that name files outside images/ and thumbnails/: a later delete of the
      // image would remove them.
      {"quillnook.db", std::nullopt, "invalid path: not a stored path under images/: quillnook.db"},
      {"images/i1/i1.png", "quillnook.db",
       "invalid path: not a stored path under thumbnails/: quillnook.db"},
      {"thumbnails/i1/i1.jpg", std::nullopt,
       "invalid path: not a stored path under images/: thumbnails/i1/i1.jpg"},
      // Another image's files: deleting this row would delete them while that image stays.
      {"images/v1/v1.png", std::nullopt,
       "invalid path: not a stored path under images/i1/: images/v1/v1.png"},
      {"images/i1/i1.png", "thumbnails/v1/v1.jpg",
       "invalid path: not a stored path under thumbnails/i1/: thumbnails/v1/v1.jpg"},
      {"images/i1.png", std::nullopt,
       "invalid path: not a stored path under images/i1/: images/i1.png"},
      {"images/i1/v1/v1.png", std::nullopt,
       "invalid path: not a stored path under images/i1/: images/i1/v1/v1.png"},
      {"images/i10/i10.png", std::nullopt,
       "invalid path: not a stored path under images/i1/: images/i10/i10.png"},
  };
  for (const auto& c : cases) {
    json row = synced_row("upsert_synced_source_image", "2024-05-01 00:00:00", "n");
    row["imageLocalPath"] = c.image;
    row["thumbnailLocalPath"] = c.thumb ? json(*c.thumb) : json();
    EXPECT_EQ(client.error("upsert_synced_source_image", json{{"row", row}}.dump()), c.error);
  }
  EXPECT_EQ(text("SELECT count(*) FROM source_images"), "0");

  // A null thumbnail leaves only the image path to check.
  json row = synced_row("upsert_synced_source_image", "2024-05-01 00:00:00", "n");
  row["thumbnailLocalPath"] = nullptr;
  EXPECT_EQ(client.ok("upsert_synced_source_image", json{{"row", row}}.dump())["imageLocalPath"],
            "images/i1/i1.png");
}

}  // namespace
}  // namespace qn

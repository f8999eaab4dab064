// The first run's guide image: the routine's checks, its one transaction and what a failure
// leaves, and the command as the page calls it (the golden input, the answer, the event, a
// second call, two calls at once). Real database, real files, the picture the program carries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "base/test_hooks.h"
#include "db/connection.h"
#include "library/demo_seed.h"
#include "library/storage.h"
#include "library/thumbnail_jobs.h"
#include "support/command_client.h"
#include "support/recording_sink.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string DEMO_ID(DEMO_SEED_ID);

json golden_input() {
  return json::parse(test::read_file(fs::path(QN_FIXTURES_DIR) / "demo_seed_input.json"));
}

json input_with(const std::string& id, size_t chunks, const std::string& metadata = "{}") {
  json list = json::array();
  for (size_t i = 0; i < chunks; ++i) {
    list.push_back(
        {{"category", "SUBJECT"}, {"textEn", "tag " + std::to_string(i)}, {"confidence", 1}});
  }
  return {{"id", id}, {"originalName", "guide.png"}, {"metadata", metadata}, {"chunks", list}};
}

std::string uuid_of(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "5eed0000-0000-4000-8000-%012d", n);
  return buf;
}

class DemoSeed : public ::testing::Test {
 protected:
  test::TempDir data;
  test::RecordingSink sink;
  test::CommandClient client{data, nullptr, &sink};

  void TearDown() override { wait_for_thumbnails(); }
  static void wait_for_thumbnails() { thumbnail_jobs::wait_for_thumbnail_jobs(); }
  json seed(const json& input) {
    return client.ok("seed_demo_image", json{{"input", input}}.dump());
  }
  std::string seed_error(const json& input) {
    return client.error("seed_demo_image", json{{"input", input}}.dump());
  }
  // What another seed of the guide does inside its transaction: its file, then its row.
  void write_as_another_seed(const db::Connection& conn) {
    auto stored =
        storage::store_image_bytes(data.path(), DEMO_ID, "png", demo_seed::DEMO_IMAGE_PNG);
    ASSERT_TRUE(stored.ok());
    ASSERT_TRUE(conn.exec("INSERT INTO source_images (id, image_local_path, is_demo) VALUES ('" +
                          DEMO_ID + "', '" + *stored + "', 1)")
                    .ok());
  }
  fs::path demo_file(const std::string& id) { return data / "images" / id / (id + ".png"); }
  std::string count(const std::string& table, const std::string& id_column, const std::string& id) {
    return client.text("SELECT COUNT(*) FROM " + table + " WHERE " + id_column + " = '" + id + "'");
  }
};

TEST(DemoImage, IsARealPictureOfTheGuidesSize) {
  test::TempDir dir;
  auto stored = storage::store_image_bytes(dir.path(), DEMO_ID, "png", demo_seed::DEMO_IMAGE_PNG);
  ASSERT_TRUE(stored.ok());
  auto probed = storage::probe_image(dir.path(), *stored);
  ASSERT_TRUE(probed.has_value());
  EXPECT_EQ(probed->upright, (storage::Dimensions{1920, 1080}));
  EXPECT_EQ(probed->orientation, 1);
}

TEST_F(DemoSeed, TheGoldenInputAddsTheGuideOnceWithItsAnalysisAndThumbnail) {
  json row = seed(golden_input());
  EXPECT_EQ(row["id"], DEMO_ID);
  EXPECT_EQ(row["isDemo"], true);
  EXPECT_EQ(row["width"], 1920);
  EXPECT_EQ(row["height"], 1080);
  EXPECT_EQ(row["fileSizeBytes"], demo_seed::DEMO_IMAGE_PNG.size());
  EXPECT_EQ(row["imageLocalPath"], demo_file(DEMO_ID).string());
  EXPECT_TRUE(row["thumbnailLocalPath"].is_null());
  EXPECT_EQ(row["originalName"], "Welcome to QuillNook.png");
  EXPECT_EQ(row["metadata"], golden_input()["metadata"]);
  EXPECT_EQ(row["subjectType"], "TYPOGRAPHY_LOGO");
  EXPECT_EQ(row["subjectTypeSource"], "model");
  const std::string bytes = test::read_file(demo_file(DEMO_ID));
  EXPECT_TRUE(bytes ==
              std::string(demo_seed::DEMO_IMAGE_PNG.begin(), demo_seed::DEMO_IMAGE_PNG.end()));

  // The chunks in input order, with their tag rows.
  json chunks = client.ok("list_prompt_chunks", json{{"sourceImageId", DEMO_ID}}.dump());
  ASSERT_EQ(chunks.size(), 6u);
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i]["category"], golden_input()["chunks"][i]["category"]);
    EXPECT_EQ(chunks[i]["textEn"], golden_input()["chunks"][i]["textEn"]);
  }
  EXPECT_EQ(client.text("SELECT COUNT(*) FROM chunk_tags"), "30");

  wait_for_thumbnails();
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].first, "source-image-thumbnail-ready");
  EXPECT_EQ(sink.events()[0].second, json({{"sourceImageId", DEMO_ID}}));

  // Once per database: again, and after the user deleted the guide.
  EXPECT_TRUE(seed(golden_input()).is_null());
  client.ok("delete_source_image", json{{"id", DEMO_ID}}.dump());
  ASSERT_FALSE(fs::exists(demo_file(DEMO_ID)));
  EXPECT_TRUE(seed(golden_input()).is_null());
  EXPECT_FALSE(fs::exists(demo_file(DEMO_ID)));
  EXPECT_EQ(count("source_images", "id", DEMO_ID), "1");
  EXPECT_EQ(count("prompt_chunks", "source_image_id", DEMO_ID), "6");
}

TEST_F(DemoSeed, InputIsCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    json input;
    std::string expect;  // "" for a seed that passes
  };
  const std::string at_limit = "\"" + std::string(16382, 'm') + "\"";
  auto with_text = [](json input, const std::string& text) {
    input["chunks"][0]["textEn"] = text;
    return input;
  };
  const Case cases[] = {
      {"a chunk past the text bound",
       with_text(input_with(uuid_of(13), 2), "a" + std::string(65536, ',')),
       "invalid input: chunk text is longer than 65536 characters"},
      {"a tag past the tag bound",
       with_text(input_with(uuid_of(14), 1), "x, " + std::string(201, 't')),
       "invalid input: the tag \"" + std::string(24, 't') + "…\" is longer than 200 characters"},
      {"chunks at both bounds",
       with_text(input_with(uuid_of(15), 1),
                 std::string(200, 't') + ", " + std::string(65334, ',')),
       ""},
      {"id not a UUID", input_with("demo", 1), "invalid input: demo id is not a valid identifier"},
      {"no chunks", input_with(uuid_of(1), 0), "invalid input: demo seed needs 1-24 chunks"},
      {"25 chunks", input_with(uuid_of(2), 25), "invalid input: demo seed needs 1-24 chunks"},
      {"one chunk", input_with(uuid_of(3), 1), ""},
      {"24 chunks", input_with(uuid_of(4), 24), ""},
      {"16384 bytes of metadata", input_with(uuid_of(5), 1, at_limit), ""},
      {"16385 bytes of metadata", input_with(uuid_of(6), 1, at_limit + " "),
       "invalid input: demo metadata is too large"},
      {"a bare number", input_with(uuid_of(7), 1, " 42 "), ""},
      {"an empty array", input_with(uuid_of(8), 1, "[]"), ""},
      {"a JSON string", input_with(uuid_of(9), 1, "\"tips\""), ""},
      {"unclosed object", input_with(uuid_of(10), 1, "{\"demo\": true"),
       "invalid input: demo metadata is not valid JSON"},
      {"object and more text", input_with(uuid_of(11), 1, "{} {}"),
       "invalid input: demo metadata is not valid JSON"},
      {"empty text", input_with(uuid_of(12), 1, ""),
       "invalid input: demo metadata is not valid JSON"},
  };
  ASSERT_EQ(at_limit.size(), 16384u);
  for (const auto& c : cases) {
    const std::string id = c.input["id"];
    if (c.expect.empty()) {
      json row = seed(c.input);
      EXPECT_EQ(row["id"], id) << c.name;
      EXPECT_EQ(row["metadata"], c.input["metadata"]) << c.name;
      EXPECT_EQ(count("prompt_chunks", "source_image_id", id),
                std::to_string(c.input["chunks"].size()))
          << c.name;
    } else {
      EXPECT_EQ(seed_error(c.input), c.expect) << c.name;
      EXPECT_EQ(count("source_images", "id", id), "0") << c.name;
      EXPECT_FALSE(fs::exists(data / "images" / id)) << c.name;
    }
  }
}

TEST_F(DemoSeed, ArgumentMayBeAnArrayOfTheFiveValuesAndSubjectTypeMayBeLeftOut) {
  json as_array = json::array({uuid_of(20), "a.png", "{}", nullptr, input_with("", 1)["chunks"]});
  json row = seed(as_array);
  EXPECT_EQ(row["id"], uuid_of(20));
  EXPECT_TRUE(row["subjectType"].is_null());
  EXPECT_TRUE(row["subjectTypeSource"].is_null());
  json missing = input_with(uuid_of(21), 1);
  EXPECT_TRUE(seed(missing)["subjectType"].is_null());
}

TEST_F(DemoSeed, AFailingChunkLeavesNoRowNoChunksAndNoFile) {
  client.sql(
      "CREATE TRIGGER refuse_chunk BEFORE INSERT ON prompt_chunks WHEN NEW.text_en = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'chunk refused'); END;");
  json input = input_with(DEMO_ID, 3);
  input["chunks"][2]["textEn"] = "boom";
  EXPECT_EQ(seed_error(input), "database error: chunk refused");
  EXPECT_EQ(client.text("SELECT COUNT(*) FROM source_images"), "0");
  EXPECT_EQ(client.text("SELECT COUNT(*) FROM prompt_chunks"), "0");
  EXPECT_FALSE(fs::exists(demo_file(DEMO_ID)));
}

TEST_F(DemoSeed, TwoSeedsAtOnceLeaveOneRowAndItsFile) {
  for (int round = 0; round < 5; ++round) {
    const std::string id = uuid_of(100 + round);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto one = [&] {
      start.wait();
      return client.call("seed_demo_image", json{{"input", input_with(id, 4)}}.dump());
    };
    auto a = std::async(std::launch::async, one);
    auto b = std::async(std::launch::async, one);
    go.set_value();
    test::Answer ra = a.get();
    test::Answer rb = b.get();
    ASSERT_TRUE(ra.ok && rb.ok) << ra.text << " / " << rb.text;
    EXPECT_NE(ra.json().is_null(), rb.json().is_null()) << "round " << round;
    EXPECT_EQ(count("source_images", "id", id), "1");
    EXPECT_EQ(count("prompt_chunks", "source_image_id", id), "4");
    EXPECT_TRUE(fs::exists(demo_file(id))) << "round " << round;
  }
}

TEST_F(DemoSeed, ASeedWaitingForAnotherFindsItsRowAndLeavesItsFileAlone) {
  // Another seed holds the write lock, writes its file and row, then commits.
  auto holder = client.conn();
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
  std::promise<void> lock_wait;
  auto waits = test_hooks::on(db::LOCK_WAIT_POINT, [&, once = false]() mutable {
    if (!std::exchange(once, true)) lock_wait.set_value();
  });
  auto waiting = std::async(std::launch::async, [&] {
    return client.call("seed_demo_image", json{{"input", input_with(DEMO_ID, 2)}}.dump());
  });
  lock_wait.get_future().wait();
  write_as_another_seed(*holder);
  ASSERT_TRUE(holder->exec("COMMIT").ok());
  test::Answer answer = waiting.get();
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(answer.json().is_null());
  EXPECT_TRUE(fs::exists(demo_file(DEMO_ID)));
  EXPECT_EQ(client.text("SELECT COUNT(*) FROM prompt_chunks"), "0");
}

TEST_F(DemoSeed, ASeedThatGivesUpWaitingLeavesTheOtherSeedsFileAlone) {
  // The other seed has written its file and row and has not committed yet when this one's
  // wait for the write lock runs out.
  auto holder = client.conn();
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
  write_as_another_seed(*holder);
  EXPECT_EQ(seed_error(input_with(DEMO_ID, 2)), "database error: database is locked");
  ASSERT_TRUE(holder->exec("COMMIT").ok());
  EXPECT_TRUE(fs::exists(demo_file(DEMO_ID)));
}

}  // namespace
}  // namespace qn

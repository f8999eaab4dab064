#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace qn {
namespace {

TEST(AppErrorText, EveryVariantRendersItsPrefixAndJsonString) {
  struct Case {
    AppError err;
    const char* text;
    bool cause;
  };
  const Case cases[] = {
      {AppError::database("disk I/O error"), "database error: disk I/O error", true},
      {AppError::pool("timed out waiting for connection"),
       "database pool error: timed out waiting for connection", true},
      {AppError::migration("bad step"), "migration error: bad step", true},
      {AppError::io("No such file"), "io error: No such file", true},
      {AppError::invalid_path("unknown vision provider: x"),
       "invalid path: unknown vision provider: x", false},
      {AppError::not_found("persona p not found"), "not found: persona p not found", false},
      {AppError::secure_storage("boom"), "secure storage error: boom", false},
      {AppError::secure_storage_locked("retry"), "secure storage locked: retry", false},
      {AppError::invalid_input("too long"), "invalid input: too long", false},
      {AppError::oauth("denied"), "oauth error: denied", false},
      {AppError::background_task("join"), "background task error: join", true},
      {AppError::cancelled(), "import cancelled", false},
      // An empty payload leaves the prefix alone, ending in ": ".
      {AppError::not_found(""), "not found: ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.text(), c.text);
    EXPECT_EQ(c.err.has_cause(), c.cause) << c.text;
    auto j = nlohmann::json::parse(c.err.serialize());
    ASSERT_TRUE(j.is_string()) << c.text;
    EXPECT_EQ(j.get<std::string>(), c.text);
  }
}

TEST(AppErrorText, DebugFormNamesTheVariant) {
  EXPECT_EQ(AppError::cancelled().debug(), "Cancelled");
  EXPECT_EQ(AppError::not_found("x").debug(), "NotFound(\"x\")");
}

TEST(AppErrorText, SerializeSurvivesInvalidUtf8) {
  auto j = nlohmann::json::parse(AppError::io(std::string("bad \xff name")).serialize());
  EXPECT_TRUE(j.is_string());
}

TEST(ResultType, TryPassesTheErrorOnUnchanged) {
  auto fails = []() -> Result<int> { return AppError::not_found("n"); };
  auto chain = [&]() -> Result<std::string> {
    QN_TRY(int v, fails());
    return std::to_string(v);
  };
  auto r = chain();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "not found: n");
}

}  // namespace
}  // namespace qn

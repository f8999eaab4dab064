#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "db/migrations.h"
#include "library/tag_index/tag_index.h"
#include "secure_storage/memory_backend.h"

namespace qn::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qn-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  // Work the code under test left running can still be writing in the folder: start-up's
  // detached threads hold the database open, and a write of theirs makes a file beside it for a
  // moment. One pass then fails on a folder filled again as it was emptied, so it is removed
  // until it is gone.
  std::error_code ec;
  for (int attempt = 0; attempt < 250; ++attempt) {
    std::filesystem::remove_all(path_, ec);
    if (!std::filesystem::exists(path_, ec) && !ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

db::PoolOptions pool_timing_out_after(std::chrono::milliseconds timeout) {
  db::PoolOptions o;
  o.connection_timeout = timeout;
  return o;
}

StartupConfig startup_config(const std::filesystem::path& app_data_dir) {
  StartupConfig c;
  c.app_data_dir = app_data_dir.string();
  c.keychain = std::make_shared<MemoryKeychainBackend>();
  return c;
}

db::DbPool migrated_pool(const TempDir& dir) {
  auto pool = db::DbPool::create((dir / "quillnook.db").string());
  if (!pool) throw std::runtime_error(pool.error().text());
  auto conn = pool->get();
  if (!conn) throw std::runtime_error(conn.error().text());
  auto st = db::run_migrations(**conn);
  if (!st) throw std::runtime_error(st.error().text());
  return std::move(pool).value();
}

namespace {

// Registered before any test runs and gone after the last.
class FollowingChunkWritesEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { following_.emplace(); }
  void TearDown() override { following_.reset(); }

 private:
  std::optional<tag_index::FollowingChunkWrites> following_;
};

}  // namespace

bool follow_chunk_writes_throughout() {
  ::testing::AddGlobalTestEnvironment(new FollowingChunkWritesEnvironment);
  return true;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << data;
}

std::string encode_uri_component(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::vector<std::string> files_under(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.push_back(std::filesystem::relative(e.path(), dir).generic_string());
  }
  return out;
}

std::vector<std::string> column_texts(const db::Connection& c, const std::string& sql) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  std::vector<std::string> out;
  while (stmt.ok() && *stmt->step()) out.push_back(*stmt->row().text(0));
  return out;
}

}  // namespace qn::test

// Helpers every suite shares: a fresh temporary folder and a real database in it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "db/connection.h"

namespace qn::test {

// A fresh folder under the system temp dir, removed with everything in it at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Pool options whose borrowers give up after `timeout`, for a test whose property is that
// time-out. Every other test keeps the product's own: a busy machine makes a borrower wait
// longer, and a shorter time-out would turn that into a failure.
db::PoolOptions pool_timing_out_after(std::chrono::milliseconds timeout);

// Start-up on the given data folder with an in-memory keychain.
StartupConfig startup_config(const std::filesystem::path& app_data_dir);

// A pool on <dir>/quillnook.db with the schema at the current version.
db::DbPool migrated_pool(const TempDir& dir);

// Makes the tag index follow the chunk store's writes for the whole run of the suite, as it
// does while the app's state lives: for a suite that writes chunks and reads the index without
// a state. Called once at namespace scope:
//   [[maybe_unused]] const bool following = test::follow_chunk_writes_throughout();
bool follow_chunk_writes_throughout();

std::string read_file(const std::filesystem::path& p);
// Percent-encodes as the page's encodeURIComponent does.
std::string encode_uri_component(std::string_view s);
void write_file(const std::filesystem::path& p, const std::string& data);
// Every file (not folder) under dir, as "/"-separated paths relative to it; none when dir is
// missing.
std::vector<std::string> files_under(const std::filesystem::path& dir);

// The first column of every row `sql` answers, as text.
std::vector<std::string> column_texts(const db::Connection& c, const std::string& sql);

// A result's status without its value.
template <typename T>
Status outcome(Result<T> r) {
  if (!r.ok()) return std::move(r).error();
  return {};
}

}  // namespace qn::test

// The page's files as the app's scheme serves them: a read-only table from key ("/index.html")
// to bytes, with the content-security-policy hashes of every script the page may run.
//
// Contract for the shells: the app serves the table compiled into the executable
// (embedded_assets.h); the devserver serves a folder read by load_folder_assets(). Both answer
// requests through page::resolve_asset (page_serving.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qn::page {

// "'sha256-<standard base64 of the SHA-256 digest>'", a hash source of the policy.
std::string csp_hash_source(std::string_view bytes);

// The text of each inline script element (one without a src attribute) of an HTML page, in
// document order, exactly as written.
std::vector<std::string> inline_scripts(std::string_view html);

bool is_script_key(std::string_view key);  // ".js" or ".mjs"
bool is_html_key(std::string_view key);    // ".html"

struct ScriptHashes {
  std::vector<std::string> global;                           // one per script file, by key
  std::map<std::string, std::vector<std::string>> per_page;  // inline scripts of each page
};

// The hashes of a set of files (key to bytes).
ScriptHashes compute_script_hashes(const std::map<std::string, std::string>& files);

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file's bytes; none when the key is absent; an error when stored bytes are damaged.
  virtual Result<std::optional<std::string>> get(std::string_view key) const = 0;
  // The global script hashes followed by the inline-script hashes of that page.
  virtual std::vector<std::string> script_hashes(std::string_view key) const = 0;
};

// Files held in memory, hashed when the table is made.
class MemoryAssets final : public AssetSource {
 public:
  explicit MemoryAssets(std::map<std::string, std::string> files);
  Result<std::optional<std::string>> get(std::string_view key) const override;
  std::vector<std::string> script_hashes(std::string_view key) const override;

 private:
  std::map<std::string, std::string, std::less<>> files_;
  ScriptHashes hashes_;
};

// Every regular file under `folder`, keyed "/<relative path>" with "/" separators.
Result<std::map<std::string, std::string>> read_asset_folder(const std::filesystem::path& folder);
Result<std::unique_ptr<AssetSource>> load_folder_assets(const std::filesystem::path& folder);

// A table whose files are zlib streams inside one blob (the build packs ui/dist this way).
struct CompressedEntry {
  const char* key;
  std::uint64_t offset;  // into the blob
  std::uint64_t size;    // compressed
  std::uint64_t raw_size;
};

class CompressedAssets final : public AssetSource {
 public:
  CompressedAssets(const unsigned char* blob, const std::vector<CompressedEntry>& entries,
                   ScriptHashes hashes);
  Result<std::optional<std::string>> get(std::string_view key) const override;
  std::vector<std::string> script_hashes(std::string_view key) const override;
  std::vector<std::string> keys() const;

 private:
  const unsigned char* blob_;
  std::map<std::string, CompressedEntry, std::less<>> entries_;
  ScriptHashes hashes_;
};

// zlib's format at the best compression, and back (raw_size must match).
std::string zlib_compress(std::string_view bytes);
Result<std::string> zlib_decompress(std::string_view compressed, std::uint64_t raw_size);

}  // namespace qn::page

#include "shell/page/assets.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/encoding.h"

namespace qn::page {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

using encoding::ascii_lower;

// Position of `needle` (ASCII, lower-case) in `hay` at or after `from`, ignoring case.
size_t find_nocase(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && ascii_lower(hay[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The end of a start tag that begins at `from` (just after its name): the index of its '>',
// quotes honoured. Whether it names an attribute `src`.
size_t parse_start_tag(std::string_view html, size_t from, bool& has_src) {
  has_src = false;
  size_t i = from;
  while (i < html.size()) {
    char c = html[i];
    if (c == '>') return i;
    if (is_space(c) || c == '/') {
      ++i;
      continue;
    }
    size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/')
      ++i;
    std::string name;
    for (size_t k = name_start; k < i; ++k) name += ascii_lower(html[k]);
    if (name == "src") has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char q = html[i++];
        while (i < html.size() && html[i] != q) ++i;
        if (i < html.size()) ++i;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return std::string_view::npos;
}

void hash_into(std::vector<std::string>& out, std::string_view bytes) {
  out.push_back(csp_hash_source(bytes));
}

std::vector<std::string> hashes_for(const ScriptHashes& h, std::string_view key) {
  std::vector<std::string> out = h.global;
  auto it = h.per_page.find(std::string(key));
  if (it != h.per_page.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

}  // namespace

std::string csp_hash_source(std::string_view bytes) {
  auto digest = encoding::sha256(bytes);
  return "'sha256-" +
         encoding::base64_encode(
             std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
         "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    if (html.substr(lt, 4) == "<!--") {
      size_t end = html.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    if (find_nocase(html.substr(lt, 7), "<script", 0) == 0 && lt + 7 < html.size() &&
        (is_space(html[lt + 7]) || html[lt + 7] == '>' || html[lt + 7] == '/')) {
      bool has_src = false;
      size_t gt = parse_start_tag(html, lt + 7, has_src);
      if (gt == std::string_view::npos) break;
      size_t close = find_nocase(html, "</script", gt + 1);
      if (close == std::string_view::npos) break;
      if (!has_src) out.emplace_back(html.substr(gt + 1, close - gt - 1));
      i = close + 8;
      continue;
    }
    i = lt + 1;
  }
  return out;
}

bool is_script_key(std::string_view key) { return ends_with(key, ".js") || ends_with(key, ".mjs"); }
bool is_html_key(std::string_view key) { return ends_with(key, ".html"); }

ScriptHashes compute_script_hashes(const std::map<std::string, std::string>& files) {
  ScriptHashes h;
  for (const auto& [key, bytes] : files) {
    if (is_script_key(key)) hash_into(h.global, bytes);
  }
  for (const auto& [key, bytes] : files) {
    if (!is_html_key(key)) continue;
    auto scripts = inline_scripts(bytes);
    if (scripts.empty()) continue;
    auto& page = h.per_page[key];
    for (const auto& s : scripts) hash_into(page, s);
  }
  return h;
}

MemoryAssets::MemoryAssets(std::map<std::string, std::string> files)
    : hashes_(compute_script_hashes(files)) {
  for (auto& entry : files) files_.emplace(entry.first, std::move(entry.second));
}

Result<std::optional<std::string>> MemoryAssets::get(std::string_view key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::vector<std::string> MemoryAssets::script_hashes(std::string_view key) const {
  return hashes_for(hashes_, key);
}

Result<std::map<std::string, std::string>> read_asset_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return AppError::io("not a folder: " + folder.string());
  }
  std::map<std::string, std::string> files;
  fs::recursive_directory_iterator it(folder, ec);
  fs::recursive_directory_iterator end;
  if (ec) return AppError::io_errno(ec.value(), folder.string());
  for (; it != end; it.increment(ec)) {
    if (ec) return AppError::io_errno(ec.value(), folder.string());
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) return AppError::io("cannot read " + it->path().string());
    // Appended rather than "/" + …: GCC 12 at -O3 reports a false overlap for the latter.
    std::string key = "/";
    key += it->path().lexically_relative(folder).generic_string();
    files.emplace(std::move(key), std::move(bytes).str());
  }
  return files;
}

Result<std::unique_ptr<AssetSource>> load_folder_assets(const fs::path& folder) {
  QN_TRY(auto files, read_asset_folder(folder));
  return std::unique_ptr<AssetSource>(std::make_unique<MemoryAssets>(std::move(files)));
}

CompressedAssets::CompressedAssets(const unsigned char* blob,
                                   const std::vector<CompressedEntry>& entries, ScriptHashes hashes)
    : blob_(blob), hashes_(std::move(hashes)) {
  for (const auto& e : entries) entries_.emplace(e.key, e);
}

Result<std::optional<std::string>> CompressedAssets::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::optional<std::string>();
  const CompressedEntry& e = it->second;
  QN_TRY(auto bytes,
         zlib_decompress(std::string_view(reinterpret_cast<const char*>(blob_) + e.offset, e.size),
                         e.raw_size));
  return std::optional<std::string>(std::move(bytes));
}

std::vector<std::string> CompressedAssets::script_hashes(std::string_view key) const {
  return hashes_for(hashes_, key);
}

std::vector<std::string> CompressedAssets::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : entries_) out.push_back(k);
  return out;
}

std::string zlib_compress(std::string_view bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  int rc =
      compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), Z_BEST_COMPRESSION);
  if (rc != Z_OK) return {};
  out.resize(size);
  return out;
}

Result<std::string> zlib_decompress(std::string_view compressed, std::uint64_t raw_size) {
  std::string out(raw_size, '\0');
  uLongf size = raw_size;
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(compressed.data()), compressed.size());
  if (rc != Z_OK || size != raw_size) {
    return AppError::io("stored asset cannot be decompressed (zlib " + std::to_string(rc) + ")");
  }
  return out;
}

}  // namespace qn::page

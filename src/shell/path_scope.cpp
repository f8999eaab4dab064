#include "shell/path_scope.h"

#include <cctype>
#include <system_error>

#include "base/encoding.h"

namespace qn::path_scope {

namespace fs = std::filesystem;

namespace {

// The path below `root` as its components; none when `p` is not `root` or below it.
std::optional<fs::path> relative_inside(const fs::path& p, const fs::path& root) {
  fs::path rel = p.lexically_relative(root);
  if (rel.empty()) return std::nullopt;
  if (rel == ".") return fs::path();
  if (*rel.begin() == "..") return std::nullopt;
  return rel;
}

bool in_asset_scope(const fs::path& p, const fs::path& data_dir) {
  auto rel = relative_inside(p, data_dir);
  if (!rel || rel->empty()) return false;
  auto first = rel->begin();
  // A file below the folder, not the folder itself.
  if (std::next(first) == rel->end()) return false;
  for (std::string_view dir : ASSET_SCOPE_DIRS) {
    if (*first == dir) return true;
  }
  return false;
}

bool has_dot_segment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

fs::path real_or_weak(const fs::path& p, std::error_code& ec) {
  return fs::weakly_canonical(p, ec);
}

}  // namespace

AssetFile resolve_asset_request(const fs::path& app_data_dir, std::string_view encoded) {
  AssetFile refused;  // 403
  auto decoded = encoding::percent_decode(encoded);
  if (!decoded || decoded->find('\0') != std::string::npos) return refused;
  // "/%2Fhome%2F…" (the URL's own slash before the encoded path) names "/home/…".
  if (decoded->starts_with("//")) decoded->erase(0, 1);
  if (decoded->empty() || decoded->front() != '/' || has_dot_segment(*decoded)) return refused;

  std::error_code ec;
  fs::path data_dir = fs::canonical(app_data_dir, ec);
  if (ec) return refused;
  fs::path requested(*decoded);
  fs::path real = fs::canonical(requested, ec);
  if (ec) {
    // Missing: a 404 only inside the scope, so nothing outside it can be probed.
    std::error_code weak_ec;
    fs::path weak = real_or_weak(requested, weak_ec);
    if (!weak_ec && in_asset_scope(weak, data_dir)) return {404, {}};
    return refused;
  }
  if (!in_asset_scope(real, data_dir)) return refused;
  if (!fs::is_regular_file(real, ec)) return {404, {}};
  return {200, real};
}

Result<fs::path> resolve_fs_path(const fs::path& app_data_dir, std::string_view path,
                                 bool relative_to_data_dir) {
  fs::path requested(path);
  if (requested.is_relative() && relative_to_data_dir) requested = app_data_dir / requested;
  auto forbidden = [&] { return AppError::invalid_path("forbidden path: " + requested.string()); };
  if (path.find('\0') != std::string_view::npos || requested.is_relative()) return forbidden();

  std::error_code ec;
  fs::path data_dir = real_or_weak(app_data_dir, ec);
  if (ec) return forbidden();
  fs::path real = real_or_weak(requested.lexically_normal(), ec);
  if (ec) return forbidden();
  // A link at the end that leads nowhere would be followed by a write: refuse it.
  if (fs::is_symlink(fs::symlink_status(real, ec))) return forbidden();
  if (!relative_inside(real, data_dir)) return forbidden();
  return real;
}

}  // namespace qn::path_scope

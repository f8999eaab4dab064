#include "base/stored_path.h"

#include <cstdio>
#include <string>

#include "base/encoding.h"
#include "base/utf8.h"

namespace qn::stored_path {
namespace fs = std::filesystem;

namespace {

using encoding::iequals_ascii;

bool is_reserved_device_name(std::string_view stem) {
  static constexpr std::string_view kNames[] = {"CON", "PRN", "AUX", "NUL"};
  for (auto n : kNames) {
    if (iequals_ascii(stem, n)) return true;
  }
  if (stem.size() == 4 &&
      (iequals_ascii(stem.substr(0, 3), "COM") || iequals_ascii(stem.substr(0, 3), "LPT"))) {
    return stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

bool is_plain_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool segment_passes(std::string_view seg) {
  if (seg.empty() || seg == "." || seg == ".." || seg.back() == '.') return false;
  for (char c : seg) {
    if (!is_plain_segment_char(c)) return false;
  }
  return !is_reserved_device_name(seg.substr(0, seg.find('.')));
}

// A segment as it appears in the error text: in double quotes, with quotes, backslashes and
// control characters escaped.
std::string quote_segment(std::string_view seg) {
  std::string out = "\"";
  for (size_t i = 0; i < seg.size();) {
    char32_t cp = utf8::next(seg, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          utf8::append(out, cp);
        }
    }
  }
  return out + "\"";
}

}  // namespace

Result<fs::path> join_relative_storage_path(std::string_view stored) {
  fs::path rel;
  size_t start = 0;
  while (true) {
    size_t slash = stored.find('/', start);
    std::string_view seg = stored.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!segment_passes(seg)) {
      return AppError::invalid_path("not a plain relative storage path (segment " +
                                    quote_segment(seg) + "): " + std::string(stored));
    }
    rel /= std::string(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return rel;
}

Status require_stored_path_in(std::string_view folder, std::string_view stored) {
  QN_TRY(fs::path rel, join_relative_storage_path(stored));
  auto first = rel.begin();
  if (first == rel.end() || *first != folder || std::next(first) == rel.end()) {
    return AppError::invalid_path("not a stored path under " + std::string(folder) +
                                  "/: " + std::string(stored));
  }
  return {};
}

}  // namespace qn::stored_path

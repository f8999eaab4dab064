#include "shell/page/page_serving.h"

#include "base/encoding.h"
#include "base/utf8.h"

namespace qn::page {

namespace {

// The policy's directives with their sources, in order. connect-src ends with "http:" and
// "https:", so the named origins before them give no further reach; they document where the
// page talks to. "asset:" lets the page read the bytes of the library's own files (sync sends
// the originals it reads there); the asset scheme still serves only images/, archives/ and
// thumbnails/.
constexpr const char* DEFAULT_SRC = "'self'";
constexpr const char* CONNECT_SRC =
    "'self' ipc: http://ipc.localhost asset: https://api.openai.com https://api.anthropic.com "
    "https://generativelanguage.googleapis.com https://accounts.google.com "
    "https://oauth2.googleapis.com https://www.googleapis.com https://login.microsoftonline.com "
    "https://graph.microsoft.com http://localhost:* http://127.0.0.1:* https://*.huggingface.co "
    "https://cdn-lfs.huggingface.co https://cdn-lfs-us-1.huggingface.co http: https:";
constexpr const char* IMG_SRC =
    "'self' asset: http://asset.localhost https://asset.localhost data:";
constexpr const char* STYLE_SRC = "'self' 'unsafe-inline'";
constexpr const char* SCRIPT_SRC = "'self' 'wasm-unsafe-eval'";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view extension_of(std::string_view key) {
  size_t slash = key.rfind('/');
  size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

// The path part of the request: origin removed, query and fragment cut off.
std::string request_path(std::string_view uri, std::string_view origin) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (!origin.empty() && starts_with(uri, origin)) {
    uri.remove_prefix(origin.size());
  } else if (uri.find("://") != std::string_view::npos) {
    return {};  // another origin
  }
  std::string path(uri);
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string key_for(const std::string& path) { return path.starts_with('/') ? path : "/" + path; }

HttpResponse failure(std::string text, std::string_view origin) {
  HttpResponse r;
  r.status = 500;
  r.headers = {{"Content-Type", "text/plain"},
               {"Access-Control-Allow-Origin", std::string(origin)}};
  r.body = std::move(text);
  return r;
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (encoding::iequals_ascii(k, name)) return &v;
  }
  return nullptr;
}

std::string content_security_policy(const std::vector<std::string>& script_hashes) {
  std::string script_src = SCRIPT_SRC;
  for (const auto& h : script_hashes) script_src += " " + h;
  return std::string("default-src ") + DEFAULT_SRC + "; connect-src " + CONNECT_SRC + "; img-src " +
         IMG_SRC + "; style-src " + STYLE_SRC + "; script-src " + script_src;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  std::string ext = encoding::ascii_lower(extension_of(key));
  if (ext != "svg") {
    auto has = [&](std::string_view magic, size_t at = 0) {
      return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
    };
    if (has("\x89PNG\r\n\x1a\n")) return "image/png";
    if (has("\xff\xd8\xff")) return "image/jpeg";
    if (has("GIF87a") || has("GIF89a")) return "image/gif";
    if (has("RIFF") && has("WEBP", 8)) return "image/webp";
    if (has(std::string_view("\0asm", 4))) return "application/wasm";
    if (has("%PDF-")) return "application/pdf";
  }
  static const std::pair<const char*, const char*> BY_EXTENSION[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"wasm", "application/wasm"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain"},
      {"map", "application/json"},
      {"onnx", "application/octet-stream"},
  };
  for (const auto& [e, type] : BY_EXTENSION) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

HttpResponse resolve_asset(const AssetSource& assets, std::string_view uri,
                           std::string_view origin) {
  std::string path = utf8::to_valid(encoding::percent_decode_lenient(request_path(uri, origin)));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  std::string found_key;
  std::optional<std::string> bytes;
  for (const std::string& key : {key_for(path), key_for(path + ".html"),
                                 key_for(path + "/index.html"), std::string("/index.html")}) {
    auto got = assets.get(key);
    if (!got.ok()) return failure(got.error().text(), origin);
    if (*got) {
      found_key = key;
      bytes = std::move(*got);
      break;
    }
  }
  if (!bytes) return failure("asset not found: " + path, origin);

  HttpResponse r;
  r.headers.emplace_back("Content-Type", content_type_for(found_key, *bytes));
  if (is_html_key(found_key)) {
    r.headers.emplace_back("Content-Security-Policy",
                           content_security_policy(assets.script_hashes(found_key)));
  }
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  r.body = std::move(*bytes);
  return r;
}

}  // namespace qn::page

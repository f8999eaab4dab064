// Answers the web view's requests for the page: the same function serves the app's scheme
// (app://localhost/) and the devserver, so both send the same headers and policy.
//
// Contract for the shells: call resolve_asset(assets, <request URI>, <page origin>) and send
// status, every header (Content-Type is always among them) and body as they are.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/page/assets.h"

namespace qn::page {

inline constexpr const char* APP_ORIGIN = "app://localhost";

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (compared without case), or nullptr.
  const std::string* header(std::string_view name) const;
};

// The page's content-security policy with `script_hashes` added to script-src.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// From the bytes when they tell (PNG, JPEG, GIF, WebP, WebAssembly, PDF), else from the key's
// extension; always from the extension for .svg. ".js"/".mjs" are "text/javascript".
std::string content_type_for(std::string_view key, std::string_view bytes);

// One request: `uri` is the requested URL (or its path), `origin` the page's origin. A path
// that names no file is answered with the page; a page carries the policy header.
HttpResponse resolve_asset(const AssetSource& assets, std::string_view uri,
                           std::string_view origin);

}  // namespace qn::page

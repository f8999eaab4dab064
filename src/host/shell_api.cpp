#include "host/shell_api.h"

#include <cstdlib>

namespace qn {

namespace {
Result<std::string> xdg_dir(const char* var, const char* home_rel, const char* what) {
  const char* v = std::getenv(var);
  std::string base;
  if (v && *v == '/') {
    base = v;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      return AppError::background_task(std::string("unknown path: could not resolve the ") + what +
                                       " directory");
    }
    base = std::string(home) + "/" + home_rel;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + APP_IDENTIFIER;
}
Result<std::string> required_dir(const std::string& dir, const char* what) {
  if (dir.empty()) {
    return AppError::invalid_path(std::string("unknown path: could not resolve the ") + what +
                                  " directory");
  }
  return dir;
}
}  // namespace

Result<std::string> shell_app_data_dir(const Shell& shell) {
  return required_dir(shell.app_data_dir, "app data");
}
Result<std::string> shell_cache_dir(const Shell& shell) {
  return required_dir(shell.cache_dir, "cache");
}

Result<std::string> resolve_app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share", "app data");
}
Result<std::string> resolve_app_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache", "cache"); }

}  // namespace qn

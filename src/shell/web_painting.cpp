#include "shell/web_painting.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "app/state.h"
#include "repositories/app_settings_repository.h"

namespace qn {

const char* page_background(AppState& state) {
  auto conn = state.db_pool.get();
  if (!conn.ok()) return DARK_PAGE_BACKGROUND;
  auto theme = AppSettingsRepository::get(conn->conn(), "theme");
  return theme.ok() && *theme == std::optional<std::string>("light") ? LIGHT_PAGE_BACKGROUND
                                                                     : DARK_PAGE_BACKGROUND;
}

namespace {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("renderD", 0) == 0 && ::access(it->path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool should_switch_to_cpu_painting(const std::filesystem::path& dri_dir, const char* current,
                                   const char* libgl_always_software) {
  if (current != nullptr) return false;
  if (libgl_always_software != nullptr && std::string(libgl_always_software) == "1") return true;
  return !has_render_node(dri_dir);
}

bool should_composite_damage_only(const char* cpu_painting) {
  return cpu_painting != nullptr && *cpu_painting != '\0' && std::string(cpu_painting) != "0";
}

void choose_web_painting() {
  if (should_switch_to_cpu_painting("/dev/dri", std::getenv(CPU_PAINTING_VARIABLE),
                                    std::getenv("LIBGL_ALWAYS_SOFTWARE"))) {
    ::setenv(CPU_PAINTING_VARIABLE, "1", 0);
  }
}

}  // namespace qn

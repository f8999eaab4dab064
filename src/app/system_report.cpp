#include "app/system_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

namespace qn {

namespace {

#if defined(__linux__)
constexpr const char* PLATFORM_NAME = "Linux";
#elif defined(__APPLE__)
constexpr const char* PLATFORM_NAME = "macOS";
#else
constexpr const char* PLATFORM_NAME = "Unknown";
#endif

#if defined(__x86_64__)
constexpr const char* ARCH_NAME = "x86_64";
#elif defined(__aarch64__)
constexpr const char* ARCH_NAME = "aarch64";
#elif defined(__i386__)
constexpr const char* ARCH_NAME = "x86";
#elif defined(__arm__)
constexpr const char* ARCH_NAME = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr const char* ARCH_NAME = "riscv64";
#else
constexpr const char* ARCH_NAME = "unknown";
#endif

constexpr double GIB = 1073741824.0;

// A shell built without a probe reports a machine that tells nothing.
class SilentProbe final : public SystemProbe {
 public:
  std::optional<std::string> os_version() override { return std::nullopt; }
  std::optional<std::string> os_long_version() override { return std::nullopt; }
  uint64_t total_memory_bytes() override { return 0; }
  int logical_cpu_count() override { return 0; }
  std::vector<DiskInfo> disks() override { return {}; }
  GpuInfo detect_gpu() override { return {}; }
  std::optional<std::string> webview_version() override { return std::nullopt; }
};

SystemProbe& probe_of(const Shell& shell) {
  static SilentProbe silent;
  return shell.system ? *shell.system : silent;
}

double available_gb(SystemProbe& probe, const std::string& data_dir) {
  auto disks = probe.disks();
  auto picked = pick_disk_for_path(disks, data_dir);
  return picked ? bytes_to_gb(disks[*picked].available_bytes) : 0.0;
}

// Path components, empty ones and "." dropped, so "/a//b/" and "/a/b" compare equal.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

bool is_prefix_path(const std::string& mount, const std::string& path) {
  if (mount.empty()) return false;
  if ((mount[0] == '/') != (!path.empty() && path[0] == '/')) return false;
  auto m = components(mount);
  auto p = components(path);
  return m.size() <= p.size() && std::equal(m.begin(), m.end(), p.begin());
}

// Walks the directory open on `fd` (and takes ownership of it).
void clear_open_dir(int fd, CacheClearResult& result) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) ++result.failed_files;  // the listing itself broke off
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ++result.failed_files;
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      if (std::strcmp(name, "salt") == 0) continue;
      if (unlinkat(dirfd(dir), name, 0) == 0) {
        result.freed_bytes += static_cast<double>(st.st_size);
        ++result.removed_files;
      } else {
        ++result.failed_files;
      }
    } else if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link since the stat is not entered.
      int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) clear_open_dir(sub, result);
    }
    // Links, fifos, sockets and devices stay, uncounted.
  }
  closedir(dir);
}

}  // namespace

double bytes_to_gb(uint64_t bytes) {
  return std::round(static_cast<double>(bytes) / GIB * 100.0) / 100.0;
}

int32_t bytes_to_whole_gb(uint64_t bytes) {
  double gb = std::round(static_cast<double>(bytes) / GIB);
  if (std::isnan(gb)) return 0;
  if (gb >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (gb <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(gb);
}

std::optional<size_t> pick_disk_for_path(const std::vector<DiskInfo>& disks,
                                         const std::string& path) {
  std::optional<size_t> best;
  for (size_t i = 0; i < disks.size(); ++i) {
    if (!is_prefix_path(disks[i].mount_point, path)) continue;
    if (!best || disks[i].mount_point.size() >= disks[*best].mount_point.size()) best = i;
  }
  if (best) return best;
  for (size_t i = 0; i < disks.size(); ++i) {
    if (!best || disks[i].total_bytes >= disks[*best].total_bytes) best = i;
  }
  return best;
}

RuntimeInfo get_runtime_info(const Shell& shell) {
  SystemProbe& probe = probe_of(shell);
  RuntimeInfo info;
  info.platform = PLATFORM_NAME;
  info.os_version = probe.os_version();
  info.arch = ARCH_NAME;
  info.app_version = APP_VERSION;
  info.webview_version = probe.webview_version();
  info.total_ram_gb = bytes_to_whole_gb(probe.total_memory_bytes());
  return info;
}

Result<SystemSpecs> get_system_specs(const Shell& shell) {
  QN_TRY(std::string data_dir, shell_app_data_dir(shell));
  SystemProbe& probe = probe_of(shell);
  SystemSpecs specs;
  specs.available_disk_gb = available_gb(probe, data_dir);
  GpuInfo gpu = probe.detect_gpu();
  specs.gpu_name = std::move(gpu.name);
  if (gpu.vram_gb && std::isfinite(*gpu.vram_gb)) specs.gpu_vram_gb = gpu.vram_gb;
  specs.os = probe.os_long_version().value_or("Unknown");
  specs.total_ram_gb = bytes_to_gb(probe.total_memory_bytes());
  specs.cpu_cores = probe.logical_cpu_count();
  return specs;
}

Result<double> get_available_disk_gb(const Shell& shell) {
  QN_TRY(std::string data_dir, shell_app_data_dir(shell));
  return available_gb(probe_of(shell), data_dir);
}

void clear_dir_contents(const std::string& dir, CacheClearResult& result) {
  // The cache folder itself must not be a link either: clearing never leaves it.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) clear_open_dir(fd, result);
}

Result<CacheClearResult> clear_app_cache(const Shell& shell) {
  QN_TRY(std::string cache_dir, shell_cache_dir(shell));
  CacheClearResult result;
  try {
    clear_dir_contents(cache_dir, result);
  } catch (const std::exception& e) {
    return AppError::background_task(e.what());
  }
  return result;
}

}  // namespace qn

#include "platform/linux/linux_system_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/encoding.h"

namespace qn {

namespace {

namespace fs = std::filesystem;

constexpr double GIB = 1073741824.0;
constexpr size_t MAX_OUTPUT = 1 << 20;

std::optional<std::string> read_small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    fn(text.substr(i, j - i));
    i = j + 1;
  }
}

// Pseudo file systems that hold no user data and would only clutter the disk list.
const std::set<std::string, std::less<>> VIRTUAL_FS = {
    "autofs", "binfmt_misc", "bpf",        "cgroup",     "cgroup2",   "configfs", "debugfs",
    "devpts", "devtmpfs",    "efivarfs",   "fusectl",    "hugetlbfs", "mqueue",   "nsfs",
    "proc",   "pstore",      "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",    "tracefs"};

const char* vendor_name(std::string_view pci_vendor) {
  if (pci_vendor == "0x10de") return "NVIDIA";
  if (pci_vendor == "0x1002") return "AMD";
  if (pci_vendor == "0x8086") return "Intel";
  return nullptr;
}

struct DrmCard {
  int number = 0;
  std::string vendor, device, driver, slot;
  std::optional<uint64_t> vram_bytes;
};

std::vector<DrmCard> list_drm_cards(const std::string& root) {
  std::vector<DrmCard> cards;
  std::error_code ec;
  fs::directory_iterator it(root + "/sys/class/drm", ec);
  if (ec) return cards;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.size() <= 4 || name.compare(0, 4, "card") != 0) continue;
    if (!std::all_of(name.begin() + 4, name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      continue;  // connectors such as card0-HDMI-A-1
    }
    DrmCard card;
    card.number = std::atoi(name.c_str() + 4);
    fs::path dev = entry.path() / "device";
    card.vendor = trim(read_small_file((dev / "vendor").string()).value_or(""));
    card.device = trim(read_small_file((dev / "device").string()).value_or(""));
    card.driver = fs::read_symlink(dev / "driver", ec).filename().string();
    if (!card.vendor.empty()) card.slot = fs::canonical(dev, ec).filename().string();
    if (auto v = read_small_file((dev / "mem_info_vram_total").string())) {
      uint64_t bytes = 0;
      std::string t = trim(*v);
      if (std::from_chars(t.data(), t.data() + t.size(), bytes).ec == std::errc() && bytes > 0) {
        card.vram_bytes = bytes;
      }
    }
    cards.push_back(std::move(card));
  }
  std::sort(cards.begin(), cards.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  return cards;
}

std::optional<double> nvidia_vram_gb(const RunCommand& run) {
  auto out = run({"nvidia-smi", "--query-gpu=memory.total", "--format=csv,noheader"});
  if (!out) return std::nullopt;
  return parse_vram_gb(out->substr(0, out->find('\n')));
}

std::optional<std::string> first_display_name(const std::optional<std::string>& lspci_out) {
  std::optional<std::string> name;
  if (!lspci_out) return name;
  for_each_line(*lspci_out, [&](std::string_view line) {
    if (!name) name = parse_lspci_display_name(line);
  });
  return name;
}

class LinuxSystemProbe final : public SystemProbe {
 public:
  explicit LinuxSystemProbe(LinuxProbeSources s) : src_(std::move(s)) {
    if (!src_.run)
      src_.run = [](const std::vector<std::string>& argv) { return run_command(argv); };
  }

  std::optional<std::string> os_version() override {
    auto rel = os_release();
    auto it = rel.find("VERSION_ID");
    if (it == rel.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }

  std::optional<std::string> os_long_version() override {
    auto rel = os_release();
    if (auto it = rel.find("PRETTY_NAME"); it != rel.end() && !it->second.empty())
      return it->second;
    if (auto it = rel.find("NAME"); it != rel.end() && !it->second.empty()) {
      auto v = rel.find("VERSION");
      return v != rel.end() && !v->second.empty() ? it->second + " " + v->second : it->second;
    }
    utsname u;
    if (src_.root.empty() && uname(&u) == 0) return std::string(u.sysname) + " " + u.release;
    return std::nullopt;
  }

  uint64_t total_memory_bytes() override {
    if (auto text = read_small_file(src_.root + "/proc/meminfo")) {
      if (auto total = parse_meminfo_total(*text)) return *total;
    }
    if (!src_.root.empty()) return 0;
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
  }

  int logical_cpu_count() override {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 0;
  }

  std::vector<DiskInfo> disks() override {
    std::vector<DiskInfo> out;
    auto text = read_small_file(src_.root + "/proc/self/mountinfo");
    if (!text) return out;
    for (const auto& m : parse_mountinfo(*text)) {
      if (VIRTUAL_FS.contains(m.fs_type)) continue;
      struct statvfs st;
      if (statvfs((src_.root + m.mount_point).c_str(), &st) != 0 || st.f_blocks == 0) continue;
      uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
      out.push_back({m.mount_point, static_cast<uint64_t>(st.f_bavail) * unit,
                     static_cast<uint64_t>(st.f_blocks) * unit});
    }
    return out;
  }

  GpuInfo detect_gpu() override { return detect_linux_gpu(src_.root, src_.run); }

  std::optional<std::string> webview_version() override {
    return src_.webview_version ? src_.webview_version() : std::nullopt;
  }

 private:
  std::map<std::string, std::string> os_release() {
    for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
      if (auto text = read_small_file(src_.root + p)) return parse_os_release(*text);
    }
    return {};
  }

  LinuxProbeSources src_;
};

}  // namespace

std::unique_ptr<SystemProbe> make_linux_system_probe(LinuxProbeSources sources) {
  return std::make_unique<LinuxSystemProbe>(std::move(sources));
}

std::optional<std::string> run_command(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return std::nullopt;
  }

  std::string out;
  bool timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      if (ready < 0) break;
      continue;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < MAX_OUTPUT) out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::map<std::string, std::string> parse_os_release(std::string_view text) {
  std::map<std::string, std::string> out;
  for_each_line(text, [&](std::string_view raw) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') return;
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return;
    std::string key = line.substr(0, eq);
    std::string_view v(line);
    v.remove_prefix(eq + 1);
    std::string value;
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
      char quote = v[0];
      for (size_t i = 1; i < v.size() && v[i] != quote; ++i) {
        // In double quotes a backslash escapes the next character.
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        value += v[i];
      }
    } else {
      value = std::string(v);
    }
    out[key] = value;
  });
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  auto unescape = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isdigit(static_cast<unsigned char>(s[i + 2])) &&
          std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
        out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
        i += 3;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::vector<MountEntry> out;
  for_each_line(text, [&](std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    auto sep = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || sep == fields.end() || sep + 1 == fields.end()) return;
    out.push_back({unescape(fields[4]), std::string(*(sep + 1))});
  });
  return out;
}

std::optional<uint64_t> parse_meminfo_total(std::string_view text) {
  std::optional<uint64_t> total;
  for_each_line(text, [&](std::string_view line) {
    if (total || line.substr(0, 9) != "MemTotal:") return;
    std::string rest = trim(line.substr(9));
    uint64_t n = 0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (r.ec != std::errc()) return;
    std::string unit =
        encoding::ascii_lower(trim(std::string_view(r.ptr, rest.data() + rest.size() - r.ptr)));
    if (unit == "kb")
      total = n * 1024;
    else if (unit.empty())
      total = n;
  });
  return total;
}

std::optional<std::string> parse_lspci_display_name(std::string_view line) {
  // Slot, then quoted fields (class, vendor, device, ...) with -r/-p options between.
  std::vector<std::string> quoted;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    size_t end = line.find('"', i + 1);
    if (end == std::string_view::npos) break;
    quoted.emplace_back(line.substr(i + 1, end - i - 1));
    i = end;
  }
  if (quoted.size() < 3) return std::nullopt;
  const std::string& cls = quoted[0];
  bool display = cls.rfind("VGA compatible controller", 0) == 0 ||
                 cls.rfind("3D controller", 0) == 0 || cls.rfind("Display controller", 0) == 0;
  if (!display) return std::nullopt;
  std::string name = trim(quoted[1] + " " + quoted[2]);
  if (name.empty()) return std::nullopt;
  return name;
}

GpuInfo detect_linux_gpu(const std::string& root, const RunCommand& run) {
  GpuInfo gpu;
  auto cards = list_drm_cards(root);
  if (cards.empty()) {
    // No DRM devices (a container, or a driver without DRM): what the PCI bus shows.
    gpu.name = first_display_name(run({"lspci", "-mm"}));
    if (gpu.name && gpu.name->find("NVIDIA") != std::string::npos)
      gpu.vram_gb = nvidia_vram_gb(run);
    return gpu;
  }
  // A discrete card (one that reports its memory, or an NVIDIA one) before the others.
  auto it = std::find_if(cards.begin(), cards.end(),
                         [](const DrmCard& c) { return c.vram_bytes || c.vendor == "0x10de"; });
  const DrmCard& card = it != cards.end() ? *it : cards.front();

  if (!card.slot.empty()) gpu.name = first_display_name(run({"lspci", "-mm", "-s", card.slot}));
  if (!gpu.name) {
    if (const char* vendor = vendor_name(card.vendor)) {
      gpu.name = std::string(vendor) + " graphics [" + card.vendor.substr(2) + ":" +
                 (card.device.size() > 2 ? card.device.substr(2) : card.device) + "]";
    } else if (!card.driver.empty()) {
      gpu.name = card.driver;
    }
  }
  if (card.vram_bytes) {
    gpu.vram_gb = static_cast<double>(*card.vram_bytes) / GIB;
  } else if (card.vendor == "0x10de") {
    gpu.vram_gb = nvidia_vram_gb(run);
  }
  return gpu;
}

}  // namespace qn

// System facts on Linux: os-release, /proc, sysconf, statvfs and uname; the graphics
// processor from /sys/class/drm, with lspci and nvidia-smi where they are installed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/system_probe.h"

namespace qn {

// Standard output of a program that ran and exited with status 0; none otherwise.
using RunCommand = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

struct LinuxProbeSources {
  // Prefix for /etc, /usr/lib, /proc and /sys; tests point it at a fixture tree.
  std::string root = {};
  RunCommand run = {};  // empty: run_command below
  // The web view engine's version; the desktop shell, which links it, supplies this.
  std::function<std::optional<std::string>()> webview_version = {};
};

std::unique_ptr<SystemProbe> make_linux_system_probe(LinuxProbeSources sources = {});

// Runs argv[0] (looked up in PATH) with no shell; standard error is discarded. A program
// still running after `timeout` is killed, and its output, like a failed exit, is none.
std::optional<std::string> run_command(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The pieces below are the parsers of the sources above, kept apart to be tested alone.

// KEY=value lines of os-release, with its quoting undone.
std::map<std::string, std::string> parse_os_release(std::string_view text);

struct MountEntry {
  std::string mount_point;
  std::string fs_type;
};
// /proc/self/mountinfo, in its order, with octal escapes (\040 for a space) undone.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// MemTotal of /proc/meminfo in bytes.
std::optional<uint64_t> parse_meminfo_total(std::string_view text);

// "Vendor Device" from one line of `lspci -mm`, for a display-class device only.
std::optional<std::string> parse_lspci_display_name(std::string_view line);

// The graphics processor under `root`/sys/class/drm, named by lspci when `run` can.
GpuInfo detect_linux_gpu(const std::string& root, const RunCommand& run);

}  // namespace qn

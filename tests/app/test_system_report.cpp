#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/system_report.h"

namespace qn {
namespace {

TEST(BytesToGb, RoundsToTwoDecimalsHalfAwayFromZero) {
  struct Case {
    uint64_t bytes;
    double gb;
  };
  for (const auto& c : std::vector<Case>{
           {0, 0.0},
           {134217728, 0.13},  // exactly 0.125: half goes up
           {134217727, 0.12},
           {16ull << 30, 16.0},
           {500000000000ull, 465.66},
           {5368709, 0.0},  // just under 0.005
           {5368710, 0.01},
           {UINT64_MAX, 17179869184.0},
       }) {
    EXPECT_DOUBLE_EQ(bytes_to_gb(c.bytes), c.gb) << c.bytes;
  }
}

TEST(BytesToWholeGb, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    uint64_t bytes;
    int32_t gb;
  };
  for (const auto& c : std::vector<Case>{
           {0, 0},
           {(5ull << 30) / 2, 3},  // exactly 2.5 GB
           {(5ull << 30) / 2 - 1, 2},
           {16ull << 30, 16},
           {UINT64_MAX, INT32_MAX},
       }) {
    EXPECT_EQ(bytes_to_whole_gb(c.bytes), c.gb) << c.bytes;
  }
}

TEST(PickDiskForPath, PicksTheDiskThatHoldsThePath) {
  struct Case {
    const char* what;
    std::vector<DiskInfo> disks;
    std::string path;
    std::optional<size_t> expect;
  };
  const std::string data = "/home/ana/.local/share/com.quillnook.app";
  for (const auto& c : std::vector<Case>{
           {"root holds everything; other volumes elsewhere",
            {{"/", 10, 100}, {"/Volumes/Data", 20, 900}, {"/Volumes/Backup", 30, 800}},
            data,
            0},
           {"longest prefix wins",
            {{"/", 1, 100}, {"/home", 2, 50}, {"/home/ana", 3, 10}},
            data,
            2},
           {"longer mount listed first still wins", {{"/home", 2, 50}, {"/", 1, 100}}, data, 0},
           {"same mount point twice: the later one",
            {{"/", 1, 1}, {"/home", 5, 9}, {"/home", 6, 9}},
            data,
            2},
           {"prefix by whole components only",
            {{"/", 1, 1}, {"/home/an", 2, 2}, {"/home/ana/.local/share/com.quillnook.ap", 3, 3}},
            data,
            0},
           {"mount point with a trailing slash", {{"/", 1, 1}, {"/home/", 2, 2}}, data, 1},
           {"the path itself is a mount point", {{"/", 1, 1}, {data, 2, 2}}, data, 1},
           {"none a prefix: the largest",
            {{"/a", 1, 100}, {"/b", 2, 300}, {"/c", 3, 200}},
            data,
            1},
           {"none a prefix, equal totals: the later", {{"/a", 1, 300}, {"/b", 2, 300}}, data, 1},
           {"relative path: no absolute mount is a prefix",
            {{"/", 1, 5}, {"/x", 2, 9}},
            "relative/dir",
            1},
           {"no disks", {}, data, std::nullopt},
       }) {
    EXPECT_EQ(pick_disk_for_path(c.disks, c.path), c.expect) << c.what;
  }
}

class FakeProbe final : public SystemProbe {
 public:
  std::optional<std::string> short_version = "12";
  std::optional<std::string> long_version = "Debian GNU/Linux 12 (bookworm)";
  uint64_t memory = 16ull << 30;
  int cpus = 8;
  std::vector<DiskInfo> disk_list = {{"/", 5ull << 30, 100ull << 30},
                                     {"/data", 134217728, 200ull << 30}};
  GpuInfo gpu{"Radeon RX 7600", 8.0};
  std::optional<std::string> webview = "2.42.5";
  int gpu_probes = 0;

  std::optional<std::string> os_version() override { return short_version; }
  std::optional<std::string> os_long_version() override { return long_version; }
  uint64_t total_memory_bytes() override { return memory; }
  int logical_cpu_count() override { return cpus; }
  std::vector<DiskInfo> disks() override { return disk_list; }
  GpuInfo detect_gpu() override {
    ++gpu_probes;
    return gpu;
  }
  std::optional<std::string> webview_version() override { return webview; }
};

class SystemReport : public ::testing::Test {
 protected:
  FakeProbe probe;
  Shell shell{.app_data_dir = "/data/share/com.quillnook.app", .cache_dir = "/c", .system = &probe};
};

TEST_F(SystemReport, SpecsCarryTheProbesFigures) {
  auto specs = get_system_specs(shell);
  ASSERT_TRUE(specs.ok());
  EXPECT_EQ(specs->os, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(specs->cpu_cores, 8);
  EXPECT_DOUBLE_EQ(specs->total_ram_gb, 16.0);
  EXPECT_EQ(specs->gpu_name, "Radeon RX 7600");
  EXPECT_EQ(specs->gpu_vram_gb, 8.0);
  EXPECT_DOUBLE_EQ(specs->available_disk_gb, 0.13) << "the /data disk, not /";
}

TEST_F(SystemReport, MissingPiecesDegradeToValues) {
  probe.long_version.reset();
  probe.disk_list.clear();
  probe.gpu = {std::nullopt, std::nullopt};
  probe.memory = 500000000000ull;
  auto specs = get_system_specs(shell);
  ASSERT_TRUE(specs.ok());
  EXPECT_EQ(specs->os, "Unknown");
  EXPECT_DOUBLE_EQ(specs->available_disk_gb, 0.0);
  EXPECT_EQ(specs->gpu_name, std::nullopt);
  EXPECT_EQ(specs->gpu_vram_gb, std::nullopt);
  EXPECT_DOUBLE_EQ(specs->total_ram_gb, 465.66);
  EXPECT_DOUBLE_EQ(*get_available_disk_gb(shell), 0.0);
}

TEST_F(SystemReport, NonFiniteVramIsNone) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    probe.gpu = {"gpu", v};
    EXPECT_EQ(get_system_specs(shell)->gpu_vram_gb, std::nullopt);
  }
}

TEST_F(SystemReport, FreeSpaceAloneSkipsTheGpuProbeAndMatchesTheSpecs) {
  auto alone = get_available_disk_gb(shell);
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(probe.gpu_probes, 0);
  EXPECT_DOUBLE_EQ(*alone, get_system_specs(shell)->available_disk_gb);
}

TEST_F(SystemReport, RuntimeInfoReportsBuildAndSystem) {
  probe.memory = (5ull << 30) / 2;
  RuntimeInfo info = get_runtime_info(shell);
  EXPECT_EQ(info.platform, "Linux");
#if defined(__x86_64__)
  EXPECT_EQ(info.arch, "x86_64");
#endif
  EXPECT_EQ(info.app_version, "0.1.0");
  EXPECT_EQ(info.os_version, "12");
  EXPECT_EQ(info.webview_version, "2.42.5");
  EXPECT_EQ(info.total_ram_gb, 3);
  probe.short_version.reset();
  probe.webview.reset();
  info = get_runtime_info(shell);
  EXPECT_EQ(info.os_version, std::nullopt);
  EXPECT_EQ(info.webview_version, std::nullopt);
}

TEST_F(SystemReport, UnknownDataDirectoryIsInvalidPathButRuntimeInfoStillAnswers) {
  shell.app_data_dir.clear();
  const std::string text = "invalid path: unknown path: could not resolve the app data directory";
  EXPECT_EQ(get_system_specs(shell).error().text(), text);
  EXPECT_EQ(get_available_disk_gb(shell).error().text(), text);
  EXPECT_EQ(get_runtime_info(shell).os_version, "12");
  EXPECT_EQ(probe.gpu_probes, 0);
}

TEST(SystemReportWithoutProbe, AnswersWithEmptyFigures) {
  Shell shell{.app_data_dir = "/d", .cache_dir = "/c"};
  EXPECT_EQ(get_runtime_info(shell).total_ram_gb, 0);
  auto specs = get_system_specs(shell);
  ASSERT_TRUE(specs.ok());
  EXPECT_EQ(specs->os, "Unknown");
  EXPECT_EQ(specs->cpu_cores, 0);
}

}  // namespace
}  // namespace qn

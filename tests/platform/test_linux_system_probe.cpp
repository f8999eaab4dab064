/*
 * Checks how a Linux machine's OS release, mounts, memory, disks and graphics card are read, in
 * three layers. Pure parsers get literal text, including malformed lines. Detection then runs over
 * a temporary directory tree that stands for the file system root, with a scripted command runner
 * in place of real programs, so the results don't depend on the host. The last tests use the real
 * machine and real child processes, and compare the probe with figures taken independently from
 * sysconf, statvfs and /etc/os-release.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/system_report.h"
#include "platform/linux/linux_system_probe.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

TEST(ParseOsRelease, UndoesQuotingAndSkipsComments) {
  auto rel = parse_os_release(
      "# comment\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME='Single Quoted'\n"
      "VERSION_ID=12\n"
      "ESCAPED=\"a \\\"b\\\" \\\\ c\"\n"
      "EMPTY=\n"
      "  SPACED=\"x\"  \n"
      "=novalue\n"
      "garbage line\n");
  // The lookups use operator[], so a key the parser dropped would show up here as an empty string.
  EXPECT_EQ(rel["PRETTY_NAME"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(rel["NAME"], "Single Quoted");
  EXPECT_EQ(rel["VERSION_ID"], "12");
  EXPECT_EQ(rel["ESCAPED"], "a \"b\" \\ c");
  EXPECT_EQ(rel["EMPTY"], "");
  EXPECT_EQ(rel["SPACED"], "x");
  // Nine lines go in and six keys come out: the comment, the line with an empty key and the line
  // without "=" leave no entry.
  EXPECT_EQ(rel.size(), 6u);
}

TEST(ParseMountinfo, ReadsMountPointAndTypeInOrder) {
  // The optional fields before the lone "-" vary in number (one, none, two, none here), so the
  // type has to be found from the separator and not from a fixed column. The kernel writes a space
  // in a path as the octal escape \040.
  auto mounts = parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "40 22 8:2 / /media/My\\040Disk rw master:3 shared:4 - vfat /dev/sdb1 rw\n"
      "truncated line\n"
      "41 22 0:40 / /home rw - btrfs /dev/sdc1 rw\n");
  // The truncated line is dropped without ending the parse, so /home moves up to index 3.
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].fs_type, "ext4");
  EXPECT_EQ(mounts[1].fs_type, "proc");
  EXPECT_EQ(mounts[2].mount_point, "/media/My Disk");
  EXPECT_EQ(mounts[2].fs_type, "vfat");
  EXPECT_EQ(mounts[3].mount_point, "/home");
}

TEST(ParseMeminfoTotal, ReadsKilobytes) {
  // The ull suffix keeps the product in 64 bits: 16318508 * 1024 is 16710152192, which doesn't fit
  // in 32.
  EXPECT_EQ(parse_meminfo_total("MemFree: 1 kB\nMemTotal:       16318508 kB\n"),
            16318508ull * 1024);
  // A missing or non-numeric total is nullopt here; the probe further down turns a missing file
  // into 0.
  EXPECT_EQ(parse_meminfo_total("MemFree: 1 kB\n"), std::nullopt);
  EXPECT_EQ(parse_meminfo_total("MemTotal: lots\n"), std::nullopt);
}

TEST(ParseLspciDisplayName, NamesDisplayDevicesOnly) {
  struct Case {
    const char* line;
    std::optional<std::string> name;
  };
  // The name is the vendor and device fields joined by a space, given only for the three display
  // classes. The fifth row breaks off inside a quoted field and must yield nothing rather than
  // half a name.
  for (
      const auto& c : std::vector<Case>{
          {R"(01:00.0 "VGA compatible controller" "NVIDIA Corporation" "GA104 [GeForce RTX 3070]" -ra1 "Micro-Star" "Device 3897")",
           "NVIDIA Corporation GA104 [GeForce RTX 3070]"},
          {R"(03:00.0 "3D controller" "NVIDIA Corporation" "TU117M" -ra1 "Lenovo" "Device 3a43")",
           "NVIDIA Corporation TU117M"},
          {R"(00:02.0 "Display controller" "Intel Corporation" "UHD Graphics 620" "" "")",
           "Intel Corporation UHD Graphics 620"},
          {R"(00:1f.3 "Audio device" "Intel Corporation" "Cannon Lake PCH cAVS")", std::nullopt},
          {R"(00:02.0 "VGA compatible controller" "Intel)", std::nullopt},
          {"", std::nullopt},
      }) {
    EXPECT_EQ(parse_lspci_display_name(c.line), c.name) << c.line;
  }
}

TEST(ParseVramGb, HonoursTheUnitWord) {
  struct Case {
    const char* text;
    std::optional<double> gb;
  };
  // Units step by 1024, so 1536 MB is 1.5 and 2 TB is 2048. These results are exact in binary,
  // which is why plain equality works. The number must come first in the text, and negative,
  // infinite and NaN values are refused even though a floating-point parser may accept them.
  for (const auto& c : std::vector<Case>{
           {"1536 MB", 1.5},
           {"512 MB", 0.5},
           {"8 GB", 8.0},
           {"8192 MiB", 8.0},
           {"8GB", 8.0},
           {"1.5 GiB", 1.5},
           {"1536", 1.5},  // no unit: megabytes
           {"  2048 mb  ", 2.0},
           {"2 TB", 2048.0},
           {"1048576 KiB", 1.0},
           {"1073741824 bytes", 1.0},
           {"Dynamic, Max 1536 MB", std::nullopt},
           {"", std::nullopt},
           {"   ", std::nullopt},
           {"-1 MB", std::nullopt},
           {"inf GB", std::nullopt},
           {"nan", std::nullopt},
           {"8 parsecs", std::nullopt},
       }) {
    EXPECT_EQ(parse_vram_gb(c.text), c.gb) << '"' << c.text << '"';
  }
}

// A /sys/class/drm tree as the kernel lays it out, under a temporary root.
class DrmFixture : public ::testing::Test {
 protected:
  test::TempDir root;
  // Every command line requested, including those without an answer, so a test can also check that
  // a program was not asked for.
  std::vector<std::vector<std::string>> asked;
  std::map<std::string, std::string> answers;  // first argv words joined by spaces -> output

  // Stands in for the real command runner. The whole argument list must match a key exactly;
  // anything else gives nullopt, just as a program that is absent or fails does.
  RunCommand run = [this](const std::vector<std::string>& argv) -> std::optional<std::string> {
    asked.push_back(argv);
    std::string joined;
    for (const auto& a : argv) joined += (joined.empty() ? "" : " ") + a;
    auto it = answers.find(joined);
    if (it == answers.end()) return std::nullopt;
    return it->second;
  };

  // Builds one PCI device directory and the drm entry that links to it. An empty vendor or device
  // leaves that file out, as on hardware without PCI ids. Each card in a test needs its own slot
  // and name, because creating a link that already exists throws; a driver may be shared.
  void card(const std::string& name, const std::string& slot, const std::string& vendor,
            const std::string& device, const std::string& driver,
            std::optional<uint64_t> vram = std::nullopt) {
    fs::path pci = root / "sys/devices/pci0000:00" / slot;
    fs::create_directories(pci);
    if (!vendor.empty()) test::write_file(pci / "vendor", vendor + "\n");
    if (!device.empty()) test::write_file(pci / "device", device + "\n");
    if (vram) test::write_file(pci / "mem_info_vram_total", std::to_string(*vram) + "\n");
    fs::create_directories(root / "sys/bus/pci/drivers" / driver);
    // The driver's name is stored nowhere as text: it is the last component of this link's target.
    fs::create_directory_symlink(root / "sys/bus/pci/drivers" / driver, pci / "driver");
    fs::create_directories(root / "sys/class/drm" / name);
    fs::create_directory_symlink(pci, root / "sys/class/drm" / name / "device");
  }
};

TEST_F(DrmFixture, AmdCardReportsItsOwnMemoryAndTheLspciName) {
  card("card0", "0000:03:00.0", "0x1002", "0x7480", "amdgpu", 8ull << 30);
  // A connector entry sits beside the card and has no device link; it must not disturb the card's
  // result.
  fs::create_directories(root / "sys/class/drm/card0-DP-1");
  answers["lspci -mm -s 0000:03:00.0"] =
      "03:00.0 \"VGA compatible controller\" \"Advanced Micro Devices, Inc. [AMD/ATI]\" "
      "\"Navi 33 [Radeon RX 7600]\" -rc7 \"Sapphire\" \"Device 2418\"\n";
  GpuInfo gpu = detect_linux_gpu(root.str(), run);
  EXPECT_EQ(gpu.name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 33 [Radeon RX 7600]");
  EXPECT_EQ(gpu.vram_gb, 8.0);
}

TEST_F(DrmFixture, NvidiaCardIsPreferredAndItsMemoryComesFromNvidiaSmi) {
  // The Intel card has the lower number, so picking the first card would fail this test.
  card("card0", "0000:00:02.0", "0x8086", "0x3e9b", "i915");
  card("card1", "0000:01:00.0", "0x10de", "0x2484", "nvidia");
  answers["nvidia-smi --query-gpu=memory.total --format=csv,noheader"] = "8192 MiB\n";
  GpuInfo gpu = detect_linux_gpu(root.str(), run);
  EXPECT_EQ(gpu.name, "NVIDIA graphics [10de:2484]") << "named by vendor when lspci is absent";
  EXPECT_EQ(gpu.vram_gb, 8.0);
}

TEST_F(DrmFixture, IntegratedCardHasNoMemoryFigure) {
  // Created first, and first in text order too, so only a numeric comparison of the card numbers
  // puts card2 ahead.
  card("card10", "0000:00:03.0", "0x1234", "0x1111", "bochs-drm");
  card("card2", "0000:00:02.0", "0x8086", "0x3e9b", "i915");
  answers["lspci -mm -s 0000:00:02.0"] =
      "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"UHD Graphics 630\"\n";
  GpuInfo gpu = detect_linux_gpu(root.str(), run);
  EXPECT_EQ(gpu.name, "Intel Corporation UHD Graphics 630") << "card2 comes before card10";
  EXPECT_EQ(gpu.vram_gb, std::nullopt);
  for (const auto& argv : asked) EXPECT_NE(argv[0], "nvidia-smi");
}

TEST_F(DrmFixture, CardWithoutPciIdsIsNamedByItsDriver) {
  card("card0", "soc-gpu", "", "", "vc4");
  EXPECT_EQ(detect_linux_gpu(root.str(), run).name, "vc4");
}

TEST_F(DrmFixture, WithoutDrmTheBusListingIsAskedAndMayAnswerNothing) {
  // No card was created, so there is no drm directory, and no command has an answer yet.
  GpuInfo none = detect_linux_gpu(root.str(), run);
  EXPECT_EQ(none.name, std::nullopt);
  EXPECT_EQ(none.vram_gb, std::nullopt);

  // Without a slot the whole bus is listed, and the host bridge line has to be passed over. The
  // NVIDIA name then leads to the memory query, where 40960 MiB is 40 GB.
  answers["lspci -mm"] =
      "00:00.0 \"Host bridge\" \"Intel Corporation\" \"Device 1\"\n"
      "01:00.0 \"3D controller\" \"NVIDIA Corporation\" \"GA100 [A100 PCIe 40GB]\"\n";
  answers["nvidia-smi --query-gpu=memory.total --format=csv,noheader"] = "40960 MiB\n";
  GpuInfo gpu = detect_linux_gpu(root.str(), run);
  EXPECT_EQ(gpu.name, "NVIDIA Corporation GA100 [A100 PCIe 40GB]");
  EXPECT_EQ(gpu.vram_gb, 40.0);
}

TEST(LinuxProbeOnFixtureRoot, ReadsOsReleaseAndMeminfo) {
  test::TempDir root;
  // The probe is made before any file exists and kept throughout, so the changing answers below
  // show that it reads the files on each call.
  auto probe = make_linux_system_probe({.root = root.str()});
  EXPECT_EQ(probe->os_version(), std::nullopt);
  EXPECT_EQ(probe->os_long_version(), std::nullopt);
  EXPECT_EQ(probe->total_memory_bytes(), 0u);

  test::write_file(root / "usr/lib/os-release", "NAME=\"Arch Linux\"\nVERSION=\"rolling\"\n");
  test::write_file(root / "proc/meminfo", "MemTotal: 2 kB\n");
  EXPECT_EQ(probe->os_version(), std::nullopt) << "no VERSION_ID";
  // Without PRETTY_NAME the long version is put together from NAME and VERSION.
  EXPECT_EQ(probe->os_long_version(), "Arch Linux rolling");
  EXPECT_EQ(probe->total_memory_bytes(), 2048u);

  // Both release files now exist, and the one in etc wins over the one in usr/lib.
  test::write_file(root / "etc/os-release", "PRETTY_NAME=\"Fedora Linux 40\"\nVERSION_ID=40\n");
  EXPECT_EQ(probe->os_version(), "40");
  EXPECT_EQ(probe->os_long_version(), "Fedora Linux 40");
}

TEST(LinuxProbeOnThisMachine, ReportsRealFigures) {
  auto probe = make_linux_system_probe();
  EXPECT_EQ(probe->logical_cpu_count(), sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GT(probe->total_memory_bytes(), 64ull << 20);
  auto rel = parse_os_release(test::read_file("/etc/os-release"));
  EXPECT_EQ(probe->os_long_version(), rel["PRETTY_NAME"]);

  auto disks = probe->disks();
  ASSERT_FALSE(disks.empty());
  EXPECT_TRUE(std::any_of(disks.begin(), disks.end(),
                          [](const DiskInfo& d) { return d.mount_point == "/"; }));
  // File systems without blocks, such as /proc, must have been filtered out.
  for (const auto& d : disks) {
    EXPECT_GT(d.total_bytes, 0u) << d.mount_point;
    EXPECT_LE(d.available_bytes, d.total_bytes) << d.mount_point;
    EXPECT_NE(d.mount_point, "/proc");
  }

  // The data folder's figure is its own file system's free space.
  test::TempDir data;
  // The shell holds a plain pointer to the probe, which therefore has to outlive it.
  Shell shell{.app_data_dir = data.str(), .cache_dir = data.str(), .system = probe.get()};
  auto specs = get_system_specs(shell);
  ASSERT_TRUE(specs.ok());
  struct statvfs st;
  ASSERT_EQ(statvfs(data.path().c_str(), &st), 0);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Other processes
  // may write between the two readings, hence the tolerance of 0.5 GB.
  double expect = bytes_to_gb(static_cast<uint64_t>(st.f_bavail) * st.f_frsize);
  EXPECT_NEAR(specs->available_disk_gb, expect, 0.5);
  EXPECT_NEAR(*get_available_disk_gb(shell), expect, 0.5);
  EXPECT_EQ(specs->cpu_cores, sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GT(specs->total_ram_gb, 0.0);
  EXPECT_NE(specs->os, "Unknown");
  // Checks nothing; it records the detected figures in the test report.
  RecordProperty("system_specs", specs->os + ", " + std::to_string(specs->cpu_cores) + " cores, " +
                                     std::to_string(specs->total_ram_gb) + " GB, disk " +
                                     std::to_string(specs->available_disk_gb) + " GB free, gpu " +
                                     specs->gpu_name.value_or("none"));
}

TEST(RunCommand, CapturesOutputOfSuccessfulProgramsOnly) {
  // Standard error is left out of the result, and the output comes back without trimming.
  EXPECT_EQ(run_command({"sh", "-c", "printf 'a\\nb'; echo noise >&2"}), "a\nb");
  // Output already written is discarded when the exit status is not zero.
  EXPECT_EQ(run_command({"sh", "-c", "echo partial; exit 3"}), std::nullopt);
  EXPECT_EQ(run_command({"/nonexistent/program"}), std::nullopt);
  EXPECT_EQ(run_command({"qn-no-such-program-on-path"}), std::nullopt);
  EXPECT_EQ(run_command({}), std::nullopt);
}

// The program never ends by itself, so only the 200 ms limit can finish the call, with the same
// nullopt as a failure.
TEST(RunCommand, KillsAProgramThatOverstaysItsTimeout) {
  // A program left to run would hold this call until the suite's time-out.
  EXPECT_EQ(run_command({"sleep", "infinity"}, std::chrono::milliseconds(200)), std::nullopt);
}

}  // namespace
}  // namespace qn

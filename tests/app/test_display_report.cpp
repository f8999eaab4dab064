#include <gtest/gtest.h>

#include <filesystem>

#include "app/system_probe.h"
#include "support/test_support.h"

namespace qn {
namespace {

TEST(DisplayReport, ReadsTheFirstEntryOfARealShapedReport) {
  auto json =
      test::read_file(std::filesystem::path(QN_FIXTURES_DIR) / "display_report" / "two_gpus.json");
  GpuInfo gpu = parse_display_report(json);
  EXPECT_EQ(gpu.name, "Intel UHD Graphics 630");
  EXPECT_EQ(gpu.vram_gb, 1.5);
}

TEST(DisplayReport, NameAndMemoryDegradeIndependently) {
  struct Case {
    const char* json;
    std::optional<std::string> name;
    std::optional<double> vram;
  };
  const Case cases[] = {
      {R"({"SPDisplaysDataType":[{"_name":"Only Name","spdisplays_vram":"512 MB"}]})", "Only Name",
       0.5},
      // A malformed model hides the name; "_name" is not consulted then.
      {R"({"SPDisplaysDataType":[{"sppci_model":3,"_name":"X","spdisplays_vram":"8 GB"}]})",
       std::nullopt, 8.0},
      {R"({"SPDisplaysDataType":[{"sppci_model":"M","spdisplays_vram":"about 2 GB"}]})", "M",
       std::nullopt},
      {R"({"SPDisplaysDataType":[{"sppci_model":"M","spdisplays_vram":""}]})", "M", std::nullopt},
      {R"({"SPDisplaysDataType":[{"sppci_model":"M"}]})", "M", std::nullopt},
      {R"({"SPDisplaysDataType":[]})", std::nullopt, std::nullopt},
      {R"({"SPDisplaysDataType":{}})", std::nullopt, std::nullopt},
      {R"([1,2])", std::nullopt, std::nullopt},
      {"not json at all", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    GpuInfo gpu = parse_display_report(c.json);
    EXPECT_EQ(gpu.name, c.name) << c.json;
    EXPECT_EQ(gpu.vram_gb, c.vram) << c.json;
  }
}

}  // namespace
}  // namespace qn

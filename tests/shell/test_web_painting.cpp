#include <gtest/gtest.h>

#include <fstream>

#include "shell/web_painting.h"
#include "support/test_support.h"

namespace qn {
namespace {

TEST(WebPainting, SwitchesToTheCpuOnlyWithoutAReachableGpuUnlessTheEnvironmentChose) {
  test::TempDir dir;
  const auto without_gpu = dir.path() / "none";
  const auto with_gpu = dir.path() / "dri";
  std::filesystem::create_directories(without_gpu);
  std::filesystem::create_directories(with_gpu);
  // A display node alone is no render node.
  std::ofstream(without_gpu / "card0").put('x');
  std::ofstream(with_gpu / "card0").put('x');
  std::ofstream(with_gpu / "renderD128").put('x');

  struct Case {
    std::filesystem::path dri;
    const char* current;
    const char* software;
    bool cpu;
  };
  const Case cases[] = {
      {with_gpu, nullptr, nullptr, false},
      {without_gpu, nullptr, nullptr, true},
      {dir.path() / "missing", nullptr, nullptr, true},
      {with_gpu, nullptr, "1", true},
      {with_gpu, nullptr, "0", false},
      {without_gpu, "0", nullptr, false},
      {with_gpu, "1", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_switch_to_cpu_painting(c.dri, c.current, c.software), c.cpu)
        << c.dri << " current=" << (c.current ? c.current : "unset")
        << " software=" << (c.software ? c.software : "unset");
  }
}

TEST(WebPainting, TheCompositorRedrawsOnlyWhatChangedWhenThePagePaintsOnTheCpu) {
  struct Case {
    const char* cpu_painting;
    bool damage_only;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true}}) {
    EXPECT_EQ(should_composite_damage_only(c.cpu_painting), c.damage_only)
        << (c.cpu_painting ? c.cpu_painting : "unset");
  }
}

}  // namespace
}  // namespace qn

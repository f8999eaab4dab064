// Vault reads after the first load, the free-space figure and clearing a large cache.
// References measured in the same run: a plain map lookup, one statvfs call, and
// removing the same tree with std::filesystem::remove_all.
#include <stdlib.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/system_report.h"
#include "bench_support.h"
#include "platform/linux/linux_system_probe.h"
#include "secure_storage/memory_backend.h"
#include "secure_storage/vault.h"

using namespace qn;
using namespace qn::bench;
namespace fs = std::filesystem;

namespace {
// 50k small files in 500 folders of 100, like a long-lived web view cache.
void make_cache(const fs::path& dir) {
  for (int d = 0; d < 500; ++d) {
    // Names built with append: GCC 12 at -O3 warns falsely on "d" + std::to_string(d).
    std::string folder = "d";
    folder.append(std::to_string(d));
    fs::path sub = dir / folder;
    fs::create_directories(sub);
    for (int f = 0; f < 100; ++f) {
      std::string file = "f";
      file.append(std::to_string(f));
      std::ofstream(sub / file) << "cached entry";
    }
  }
}
}  // namespace

int main() {
  {
    auto keychain = std::make_shared<MemoryKeychainBackend>();
    keychain->put_item("secrets_v1", R"({"api_key_openai":"sk-bench","api_key_gemini":"g"})");
    Vault vault(keychain);
    (void)vault.unlock(false);
    const int n = 200000;
    size_t sink = 0;
    auto t = Clock::now();
    for (int i = 0; i < n; ++i) sink += vault.get("api_key_openai")->value_or("").size();
    double per_get = secs(t) / n;
    SecretMap plain = {{"api_key_openai", "sk-bench"}, {"api_key_gemini", "g"}};
    t = Clock::now();
    for (int i = 0; i < n; ++i) sink += std::string(plain.find("api_key_openai")->second).size();
    double per_lookup = secs(t) / n;
    std::printf("vault get after load: %.3f us (goal < 10 us; reference map lookup %.3f us)%s\n",
                per_get * 1e6, per_lookup * 1e6, sink ? "" : " ");
  }
  {
    auto probe = make_linux_system_probe();
    Shell shell{
        .app_data_dir = fs::temp_directory_path().string(), .cache_dir = "", .system = probe.get()};
    const int n = 200;
    auto t = Clock::now();
    for (int i = 0; i < n; ++i) (void)get_available_disk_gb(shell);
    double per_call = secs(t) / n;
    struct statvfs st;
    t = Clock::now();
    for (int i = 0; i < n; ++i) statvfs("/", &st);
    double per_statvfs = secs(t) / n;
    std::printf("get_available_disk_gb: %.3f ms (goal < 5 ms; reference one statvfs %.4f ms)\n",
                per_call * 1e3, per_statvfs * 1e3);
  }
  {
    fs::path root = temp_dir();
    make_cache(root / "cache");
    Shell shell{.app_data_dir = "", .cache_dir = (root / "cache").string()};
    auto t = Clock::now();
    auto r = clear_app_cache(shell);
    double clear_s = secs(t);
    make_cache(root / "ref");
    t = Clock::now();
    fs::remove_all(root / "ref");
    double ref_s = secs(t);
    std::printf(
        "clear_app_cache, 50k files: %.2f s, %u removed (goal < 5 s; reference remove_all %.2f "
        "s)\n",
        clear_s, r.ok() ? r->removed_files : 0u, ref_s);
    fs::remove_all(root);
  }
}

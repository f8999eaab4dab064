// Loaded by WebKit into the page's process before the page runs (a web process extension).
//
// WebKit's allocator returns memory to the system once it has gone 300 ms unused. While the vault
// changes, the page's process frees and takes again large buffers all the time (the painter's
// tiles, decoded thumbnails), so during a burst of imports nearly every buffer came back as fresh
// pages, each faulted in and zeroed on the page's own thread: 130,000 and more faults in a burst of
// 200 imports, seconds of the thread's time where a fault is dear (a paravirtualised machine), and
// turns of it well over 50 ms. Kept for 10 s, freed memory is taken again while a burst lasts and
// still goes back to the system soon after it.
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>

namespace {

// The allocator's own setting, in nanoseconds: how long freed memory stays before it is returned.
constexpr const char* KEEP_SETTING = "pas_scavenger_max_epoch_delta";
constexpr std::uint64_t ENGINE_DEFAULT_NS = 300'000'000;
constexpr std::uint64_t KEEP_NS = 10'000'000'000;

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // The setting is the allocator's, not WebKit's API: changed only where it is there and still
  // holds the default this was measured against, so another engine build is left as it is.
  auto* keep = static_cast<std::uint64_t*>(dlsym(RTLD_DEFAULT, KEEP_SETTING));
  if (!keep) return;
  std::uint64_t expected = ENGINE_DEFAULT_NS;
  // The allocator's scavenger thread may already be reading it.
  __atomic_compare_exchange_n(keep, &expected, KEEP_NS, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

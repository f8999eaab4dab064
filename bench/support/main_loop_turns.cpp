// The page's main-loop turns, measured inside the web process: preloaded into it by
// bench_analysis_queue_window (LD_PRELOAD, which WebKit's child processes inherit), it adds a
// 10 ms GLib timer above every other source's priority to the process's main context. GLib
// dispatches only the highest-priority sources that are ready in each turn, so a tick comes late
// only by the turn that was running when it fell due: a tick over 50 ms late is one turn of the
// loop over 50 ms, and every task the engine runs (script, style, layout, paint, a message) lies
// within one turn. The page's own probe (blockingProbe.js) also counts tasks run back to back.
//
// Each late tick is appended to "<QN_MAIN_LOOP_TURNS>/<pid>.turns" as "<start µs> <late µs>",
// on CLOCK_MONOTONIC (GLib's monotonic time), the bench's steady clock; the first tick writes a
// line with 0 late, so that the bench knows the timer runs on the loop the page runs on. Only
// WebKit's web process is measured; any other process that inherits the preload is left alone.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr gint64 TICK_US = 10'000;
constexpr gint64 RECORD_OVER_US = 20'000;  // the shorter ones too, for a distribution

int out = -1;
gint64 last = 0;
bool ticked = false;

gboolean tick(gpointer) {
  const gint64 now = g_get_monotonic_time();
  const gint64 late = ticked ? now - last - TICK_US : 0;
  if (late > RECORD_OVER_US || !ticked) {
    ticked = true;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%lld %lld\n", static_cast<long long>(last),
                                static_cast<long long>(late));
    if (n > 0 && write(out, line, static_cast<size_t>(n)) < 0) {
      // Nothing to do: a lost line only undercounts, and the bench checks that the first came.
    }
  }
  last = now;
  return G_SOURCE_CONTINUE;
}

bool is_web_process() {
  char comm[32] = {};
  const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = read(fd, comm, sizeof comm - 1);
  close(fd);
  return n > 0 && std::strncmp(comm, "WebKitWebProces", 15) == 0;
}

__attribute__((constructor)) void start() {
  const char* dir = std::getenv("QN_MAIN_LOOP_TURNS");
  if (dir == nullptr || !is_web_process()) return;
  char path[4096];
  std::snprintf(path, sizeof path, "%s/%d.turns", dir, static_cast<int>(getpid()));
  out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  GSource* source = g_timeout_source_new(static_cast<guint>(TICK_US / 1000));
  g_source_set_priority(source, G_PRIORITY_HIGH - 10);
  g_source_set_callback(source, tick, nullptr, nullptr);
  last = g_get_monotonic_time();
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

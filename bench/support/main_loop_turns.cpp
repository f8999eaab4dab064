// The page's main-loop turns and tasks, measured inside the web process: preloaded into it by
// bench_analysis_queue_window (LD_PRELOAD, which WebKit's child processes inherit).
//
// Tasks: this library stands in for g_source_new, so every source the engine makes (its run
// loop's work, its timers, its IPC sockets through GIO) has its dispatch timed on the main thread.
// Everything the engine runs (script, timers, style, layout, paint, a message) runs inside one such
// dispatch, so a dispatch is at least as long as any task in it: no dispatch over 50 ms means no
// task over 50 ms. Sources that GLib makes inside itself (g_timeout_add, g_idle_add) bind there
// and are not timed; the turns below still see them. Each dispatch over 20 ms is appended to
// "<QN_MAIN_LOOP_TURNS>/<pid>.dispatches" as "<start µs> <wall µs> <CPU µs> <voluntary switches>
// <involuntary switches> <source name>": the CPU time says how much of it the thread ran, the
// switches whether the rest went waiting for a lock or for a core. The first dispatch timed
// writes a line with 0 wall time, so that the bench knows the timing is in place.
//
// Turns: a 10 ms GLib timer above every other source's priority. GLib dispatches only the
// highest-priority sources that are ready in each turn, so a tick comes late by the turn that was
// running when it fell due, less the part of that turn before it fell due: a tick L late means a
// turn of L to L + 10 ms. Each late tick is appended to "<QN_MAIN_LOOP_TURNS>/<pid>.turns" as
// "<start µs> <late µs>"; the first tick writes a line with 0 late, so that the bench knows the
// probe runs on the loop the page runs on.
//
// Times are on CLOCK_MONOTONIC (GLib's monotonic time), the bench's steady clock. Only WebKit's
// web process is measured; any other process that inherits the preload is left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr gint64 TICK_US = 10'000;
constexpr gint64 RECORD_OVER_US = 20'000;  // the shorter ones too, for a distribution

int out = -1;
int dispatches_out = -1;
pthread_t main_thread;
gint64 last = 0;
bool ticked = false;

void append(int fd, const char* line, int n) {
  if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) {
    // Nothing to do: a lost line only undercounts, and the bench checks that the first came.
  }
}

long long micros(const timeval& t) { return t.tv_sec * 1'000'000LL + t.tv_usec; }

// A source's functions with its own dispatch kept beside them; the source is given the copy,
// whose dispatch times the original.
struct TimedFuncs {
  GSourceFuncs funcs;
  gboolean (*dispatch)(GSource*, GSourceFunc, gpointer);
};

gboolean timed_dispatch(GSource* source, GSourceFunc callback, gpointer data) {
  const auto* timed = reinterpret_cast<const TimedFuncs*>(source->source_funcs);
  if (!pthread_equal(pthread_self(), main_thread)) return timed->dispatch(source, callback, data);
  rusage before{};
  getrusage(RUSAGE_THREAD, &before);
  const gint64 start = g_get_monotonic_time();
  const gboolean result = timed->dispatch(source, callback, data);
  const gint64 wall = g_get_monotonic_time() - start;
  static bool timed_one = false;
  if (wall > RECORD_OVER_US || !timed_one) {
    timed_one = true;
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    const long long cpu = micros(after.ru_utime) + micros(after.ru_stime) -
                          micros(before.ru_utime) - micros(before.ru_stime);
    const char* name = g_source_get_name(source);
    char line[256];
    append(dispatches_out, line,
           std::snprintf(line, sizeof line, "%lld %lld %lld %ld %ld %s\n",
                         static_cast<long long>(start),
                         wall > RECORD_OVER_US ? static_cast<long long>(wall) : 0LL, cpu,
                         after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw,
                         name && *name ? name : "(unnamed)"));
  }
  return result;
}

gboolean tick(gpointer) {
  const gint64 now = g_get_monotonic_time();
  const gint64 late = ticked ? now - last - TICK_US : 0;
  if (late > RECORD_OVER_US || !ticked) {
    ticked = true;
    char line[64];
    append(out, line,
           std::snprintf(line, sizeof line, "%lld %lld\n", static_cast<long long>(last),
                         static_cast<long long>(late)));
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
  std::snprintf(path, sizeof path, "%s/%d.dispatches", dir, static_cast<int>(getpid()));
  main_thread = pthread_self();
  dispatches_out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  GSource* source = g_timeout_source_new(static_cast<guint>(TICK_US / 1000));
  g_source_set_priority(source, G_PRIORITY_HIGH - 10);
  g_source_set_callback(source, tick, nullptr, nullptr);
  last = g_get_monotonic_time();
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

// Every source made after the probe started gets timed functions: one copy per set of functions,
// kept for the process's life, as the sources keep pointing at it.
extern "C" GSource* g_source_new(GSourceFuncs* funcs, guint size) {
  using Make = GSource* (*)(GSourceFuncs*, guint);
  static const Make make = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "g_source_new"));
  if (dispatches_out < 0 || funcs == nullptr || funcs->dispatch == nullptr ||
      funcs->dispatch == timed_dispatch)
    return make(funcs, size);
  static std::mutex lock;
  static auto* copies = new std::map<GSourceFuncs*, TimedFuncs*>();
  TimedFuncs* timed = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock);
    TimedFuncs*& copy = (*copies)[funcs];
    if (copy == nullptr) {
      copy = new TimedFuncs{*funcs, funcs->dispatch};
      copy->funcs.dispatch = timed_dispatch;
    }
    timed = copy;
  }
  return make(&timed->funcs, size);
}

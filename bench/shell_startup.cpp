// Start-up of the desktop program: time from process start to the page's first command, and
// resident memory once the page has booted. The reference, measured in the same run, is a bare
// web view in a window whose page sends one script message: the floor any page in this web
// view pays. Reference and program runs alternate, so that both meet the same load; each figure
// is the median of the runs with its range and the load they met. Needs a display (bench/run
// starts Xvfb).
//
// With --library, each run starts on a copy of the generated library (10k images, 170k chunks,
// 2,000 templates, 24k translations) and is timed to the vault's first image cards, with the
// resident memory of the program and of the web view's processes sampled for 10 s after.
//
//   bench_shell_startup PROGRAM [--library [IMAGES]]
//   (PROGRAM: the quillnook-probe build, which logs commands)
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/library_generator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int RUNS = 5;

// --- the reference: a bare web view whose page sends one message --------------------------

int run_reference() {
  gtk_init(nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ipc",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                  gpointer) -> gboolean {
                     std::fprintf(stderr, "[test-hook] command reference\n");
                     std::fflush(stderr);
                     return FALSE;
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_new(),
                              "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><div id=root>x</div><script>"
                            "window.webkit.messageHandlers.ipc.postMessage({cmd: 'x', args: {}})"
                            "</script>",
                            "about:blank");
  gtk_widget_show_all(window);
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}

// --- measuring a program ------------------------------------------------------------------

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The resident memory of the process and every process below it (the web view's helpers).
long tree_rss_kib(pid_t root) {
  long total = rss_kib(root);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    pid_t pid = std::stoi(name);
    // Walk up to see whether `root` is an ancestor.
    for (pid_t p = parent; p > 1;) {
      if (p == root) {
        total += rss_kib(pid);
        break;
      }
      std::ifstream up("/proc/" + std::to_string(p) + "/stat");
      std::string t((std::istreambuf_iterator<char>(up)), {});
      auto c = t.rfind(')');
      if (c == std::string::npos) break;
      std::istringstream r(t.substr(c + 2));
      char s = 0;
      r >> s >> p;
    }
  }
  return total;
}

struct Sample {
  double first_command_s = 0;
  double first_cards_s = 0;
  long rss_kib = 0;
  long tree_rss_kib = 0;
  // Peaks over the 10 s after the first cards (library runs only).
  long peak_rss_kib = 0;
  long peak_views_kib = 0;
};

// The library each run starts on; empty for a fresh, empty one.
std::string g_library_db;

// Starts argv with a fresh HOME and XDG folders (holding a copy of the library, if any), waits
// for its first logged command (and, on a library, its first cards), then lets the page settle
// before reading its memory.
bool measure(const std::vector<std::string>& argv, Sample& out) {
  char tmpl[] = "/tmp/qn-bench-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return false;
  fs::create_directories(fs::path(home) / "data");
  fs::create_directories(fs::path(home) / "cache");
  const bool library = !g_library_db.empty() && argv.size() == 1;
  if (library) {
    fs::create_directories(fs::path(home) / "data" / "com.quillnook.app");
    fs::copy_file(g_library_db, fs::path(home) / "data" / "com.quillnook.app" / "quillnook.db");
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_DATA_HOME=", 0) == 0 ||
        kv.rfind("XDG_CACHE_HOME=", 0) == 0) {
      continue;
    }
    env_text.push_back(kv);
  }
  env_text.push_back(std::string("HOME=") + home);
  env_text.push_back(std::string("XDG_DATA_HOME=") + home + "/data");
  env_text.push_back(std::string("XDG_CACHE_HOME=") + home + "/cache");
  std::vector<char*> envp, args;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = 0;
  auto start = Clock::now();
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) return false;

  std::string seen;
  bool found = false;
  bool cards = !library;
  while (!(found && cards) && Clock::now() - start < std::chrono::seconds(60)) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    double now = std::chrono::duration<double>(Clock::now() - start).count();
    if (!found && seen.find("[test-hook] command ") != std::string::npos) {
      found = true;
      out.first_command_s = now;
    }
    if (!cards && seen.find("[test-hook] command probe:first-cards") != std::string::npos) {
      cards = true;
      out.first_cards_s = now;
    }
  }
  if (found && cards) {
    // Keep draining standard error while the page settles, sampling memory on a library.
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    auto settle = Clock::now();
    const auto settle_for = std::chrono::seconds(library ? 10 : 1);
    while (Clock::now() - settle < settle_for) {
      char buf[4096];
      while (read(pipe_fds[0], buf, sizeof buf) > 0) {
      }
      if (library) {
        long own = rss_kib(pid);
        out.peak_rss_kib = std::max(out.peak_rss_kib, own);
        out.peak_views_kib = std::max(out.peak_views_kib, tree_rss_kib(pid) - own);
      }
      usleep(library ? 200000 : 50000);
    }
    out.rss_kib = rss_kib(pid);
    out.tree_rss_kib = tree_rss_kib(pid);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipe_fds[0]);
  fs::remove_all(home);
  return found && cards;
}

double load_1min() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct Series {
  std::vector<double> command_s, cards_s, rss, tree, loads;
  long peak_rss_kib = 0, peak_views_kib = 0;
  void add(const Sample& s) {
    command_s.push_back(s.first_command_s);
    cards_s.push_back(s.first_cards_s);
    rss.push_back(static_cast<double>(s.rss_kib));
    tree.push_back(static_cast<double>(s.tree_rss_kib));
    loads.push_back(load_1min());
    peak_rss_kib = std::max(peak_rss_kib, s.peak_rss_kib);
    peak_views_kib = std::max(peak_views_kib, s.peak_views_kib);
  }
};

// "median (min-max)" of a series, scaled.
std::string spread(std::vector<double> v, double scale, const char* format) {
  std::sort(v.begin(), v.end());
  char buf[128];
  const std::string f = std::string(format) + " (" + format + "-" + format + ")";
  std::snprintf(buf, sizeof buf, f.c_str(), v[v.size() / 2] * scale, v.front() * scale,
                v.back() * scale);
  return buf;
}

// RUNS of each, a reference run before each program run.
bool run_interleaved(const std::vector<std::string>& reference_argv,
                     const std::vector<std::string>& program_argv, Series& reference,
                     Series& program) {
  for (int i = 0; i < RUNS; ++i) {
    for (auto* which : {&reference_argv, &program_argv}) {
      Sample s;
      if (!measure(*which, s)) {
        std::fprintf(stderr, "%s\n",
                     which == &reference_argv
                         ? "the reference web view never sent its message"
                         : "the program's page never called a command or never showed a card");
        return false;
      }
      (which == &reference_argv ? reference : program).add(s);
      std::fprintf(stderr, "  %s run %d: %.3f s (load %.1f)\n",
                   which == &reference_argv ? "reference" : "program", i + 1,
                   s.first_cards_s > 0 ? s.first_cards_s : s.first_command_s, load_1min());
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--reference") return run_reference();
  if (argc < 2 || argc > 4 || (argc > 2 && std::string(argv[2]) != "--library")) {
    std::fprintf(stderr, "usage: %s PROGRAM [--library [IMAGES]]\n", argv[0]);
    return 2;
  }
  std::string self = fs::canonical("/proc/self/exe");
  qn::bench::LibraryOptions opts;
  fs::path library_root;
  if (argc > 2) {
    if (argc == 4) opts.images = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    library_root = fs::temp_directory_path() / ("qn-bench-startup-" + std::to_string(getpid()));
    auto made = qn::bench::library_in_data_dir(opts, library_root);
    if (!made.ok()) {
      std::fprintf(stderr, "library: %s\n", made.error().text().c_str());
      return 1;
    }
    g_library_db = made.value().db_path;
    if (auto added = qn::bench::add_templates_and_translations(g_library_db); !added.ok()) {
      std::fprintf(stderr, "templates and translations: %s\n", added.error().text().c_str());
      return 1;
    }
    std::printf("library: %u live images, %u chunks, %u tag rows\n", made.value().live_images,
                made.value().chunks, made.value().tag_rows);
  }
  Series reference, app;
  if (!run_interleaved({self, "--reference"}, {fs::absolute(argv[1]).string()}, reference, app)) {
    return 1;
  }
  if (!library_root.empty()) fs::remove_all(library_root);
  const std::string loads = spread(app.loads, 1, "%.1f");
  if (!g_library_db.empty()) {
    std::printf(
        "cold start to the vault's first cards on the library (median of %d, min-max): %s s  "
        "(first command %s s; reference, runs alternating: bare web view %s s; goal < 3 s; "
        "load %s)\n",
        RUNS, spread(app.cards_s, 1, "%.3f").c_str(), spread(app.command_s, 1, "%.3f").c_str(),
        spread(reference.command_s, 1, "%.3f").c_str(), loads.c_str());
    std::printf(
        "peak resident memory in the 10 s after the first cards: program %.0f MiB (goal < 1 GB), "
        "web view processes %.0f MiB (goal < 2.5 GB)\n",
        app.peak_rss_kib / 1024.0, app.peak_views_kib / 1024.0);
    return 0;
  }
  std::printf(
      "start to the page's first command (median of %d, min-max): %s s  (reference, runs "
      "alternating: bare web view %s s; goal < 1 s; load %s)\n",
      RUNS, spread(app.command_s, 1, "%.3f").c_str(),
      spread(reference.command_s, 1, "%.3f").c_str(), loads.c_str());
  std::printf("resident memory after boot, main process: %s MiB  (reference %s MiB)\n",
              spread(app.rss, 1 / 1024.0, "%.0f").c_str(),
              spread(reference.rss, 1 / 1024.0, "%.0f").c_str());
  std::printf(
      "resident memory after boot, with the web view's processes: %s MiB  (reference %s MiB)\n",
      spread(app.tree, 1 / 1024.0, "%.0f").c_str(),
      spread(reference.tree, 1 / 1024.0, "%.0f").c_str());
  return 0;
}

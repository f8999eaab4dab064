// Thumbnails: throughput over 200 mixed 12-megapixel JPEGs and PNGs against the `vipsthumbnail`
// command on the same files at the same concurrency; the memory the devserver grows by while a
// backfill of 1,000 images runs; the memory 1,000 pending per-image thumbnail threads cost; and
// what a 30000 x 30000 decompression bomb costs in time and memory, against `vipsthumbnail`.
//
// The pictures are generated once and kept in $QN_BENCH_CACHE/thumbnail-set-v1.
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "app/state.h"
#include "bench_support.h"
#include "commands/command_context.h"
#include "db/connection.h"
#include "db/migrations.h"
#include "kit/library_generator.h"
#include "library/decode_gate.h"
#include "library/imaging.h"
#include "library/storage.h"
#include "library/thumbnail_jobs.h"

extern char** environ;

using namespace qn;
using namespace qn::bench;
namespace fs = std::filesystem;

namespace {

constexpr int SET_SIZE = 200;
constexpr int WIDTH = 4000, HEIGHT = 3000;
constexpr int PENDING_JOBS = 1000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_thumbnails: %s\n", what.c_str());
  std::exit(1);
}

// --- the picture set ---

// Smooth shapes in three bands with a little grain, like a photograph: the decoders and the
// shrink do the work they do on real pictures, and the PNGs compress as photographs do.
VipsImage* photo_like(int seed) {
  VipsImage* bands[3];
  for (int b = 0; b < 3; ++b) {
    VipsImage *noise = nullptr, *scaled = nullptr;
    if (vips_perlin(&noise, WIDTH, HEIGHT, "cell_size", 180 + 70 * b + seed % 50, "seed",
                    seed * 3 + b, nullptr) != 0 ||
        vips_linear1(noise, &scaled, 150.0, 128.0, nullptr) != 0) {
      die(std::string("perlin: ") + vips_error_buffer());
    }
    g_object_unref(noise);
    bands[b] = scaled;
  }
  VipsImage *joined = nullptr, *grain = nullptr, *sum = nullptr, *out = nullptr;
  if (vips_bandjoin(bands, &joined, 3, nullptr) != 0 ||
      vips_gaussnoise(&grain, WIDTH, HEIGHT, "sigma", 4.0, "mean", 0.0, "seed", seed, nullptr) !=
          0 ||
      vips_add(joined, grain, &sum, nullptr) != 0 || vips_cast_uchar(sum, &out, nullptr) != 0) {
    die(std::string("compose: ") + vips_error_buffer());
  }
  for (auto* b : bands) g_object_unref(b);
  g_object_unref(joined);
  g_object_unref(grain);
  g_object_unref(sum);
  out->Type = VIPS_INTERPRETATION_sRGB;
  return out;
}

// Half JPEG (every other one turned by EXIF 6), half PNG (every other one with an alpha band).
void make_picture(const fs::path& file, int i) {
  VipsImage* img = photo_like(i + 1);
  int r = 0;
  if (i % 2 == 0) {
    if (i % 4 == 0) vips_image_set_int(img, VIPS_META_ORIENTATION, 6);
    r = vips_jpegsave(img, file.c_str(), "Q", 88, nullptr);
  } else if (i % 4 == 1) {
    r = vips_pngsave(img, file.c_str(), nullptr);
  } else {
    VipsImage *alpha = nullptr, *with_alpha = nullptr;
    vips_black(&alpha, WIDTH, HEIGHT, nullptr);
    VipsImage* ramp = nullptr;
    vips_linear1(alpha, &ramp, 0.0, 200.0, "uchar", TRUE, nullptr);
    r = vips_bandjoin2(img, ramp, &with_alpha, nullptr);
    if (r == 0) r = vips_pngsave(with_alpha, file.c_str(), nullptr);
    g_object_unref(alpha);
    g_object_unref(ramp);
    if (with_alpha) g_object_unref(with_alpha);
  }
  g_object_unref(img);
  if (r != 0) die("save " + file.string() + ": " + vips_error_buffer());
}

std::vector<fs::path> picture_set() {
  const fs::path dir = cache_dir() / "thumbnail-set-v1";
  std::vector<fs::path> files;
  for (int i = 0; i < SET_SIZE; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.%s", i, i % 2 == 0 ? "jpg" : "png");
    files.push_back(dir / name);
  }
  if (fs::exists(dir / "complete")) return files;
  std::printf("generating %d pictures of %dx%d in %s (once)\n", SET_SIZE, WIDTH, HEIGHT,
              dir.c_str());
  std::fflush(stdout);
  fs::create_directories(dir);
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < SET_SIZE;) make_picture(files[i], i);
    });
  }
  for (auto& w : workers) w.join();
  std::ofstream(dir / "complete") << "ok";
  return files;
}

std::string id_for(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "7b000000-0000-4000-8000-%012d", i);
  return buf;
}

// --- processes and their memory ---

long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output, when captured
};

Child spawn(const std::vector<std::string>& args, bool capture_stdout) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (capture_stdout) {
    if (pipe(fds) != 0) die("pipe");
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  }
  Child c;
  if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    die("cannot start " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (capture_stdout) {
    close(fds[1]);
    c.out = fds[0];
  }
  return c;
}

struct Finished {
  int status = 0;
  long max_rss_kb = 0;
};

Finished wait_for(pid_t pid) {
  Finished f;
  struct rusage ru {};
  if (wait4(pid, &f.status, 0, &ru) < 0) die("wait4");
  f.max_rss_kb = ru.ru_maxrss;
  return f;
}

std::string read_line(int fd) {
  std::string line;
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// --- 1: throughput ---

double ours_per_second(const std::vector<fs::path>& files, int concurrency) {
  const fs::path data = temp_dir();
  std::atomic<int> next{0}, made{0};
  auto t = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < concurrency; ++w) {
    workers.emplace_back([&] {
      for (int i; (i = next++) < static_cast<int>(files.size());) {
        DecodePermit permit = DecodeGate::acquire();
        if (storage::generate_thumbnail(data, id_for(i), files[i].string())) ++made;
      }
    });
  }
  for (auto& w : workers) w.join();
  double s = secs(t);
  fs::remove_all(data);
  if (made != static_cast<int>(files.size())) die("a thumbnail was not made");
  return files.size() / s;
}

// The command runs with as many threads per picture as the program gives each decode.
std::string decode_threads() {
  return "--vips-concurrency=" + std::to_string(vips_concurrency_get());
}

// The command's plain uses on the same work, never more processes at once than our workers:
// `per_file` starts one process per file, each taken from one shared queue by the next free
// worker; otherwise each process is started once and handed its share of the files, a
// contiguous run of the set. The set alternates JPEG and PNG, so contiguous shares hold the same
// mix (a split by `i % 2` would give one process all the PNGs and the run would wait on it).
double reference_per_second(const std::vector<fs::path>& files, int concurrency, bool per_file) {
  const fs::path out = temp_dir();
  const std::string output = (out / "%s.jpg[Q=90,strip]").string();
  const int count = static_cast<int>(files.size());
  auto run = [&](int from, int to) {
    std::vector<std::string> argv{
        "/usr/bin/vipsthumbnail", decode_threads(), "--size", "512", "--output", output};
    for (int i = from; i < to; ++i) argv.push_back(files[i].string());
    return wait_for(spawn(argv, false).pid).status == 0;
  };
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto t = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < concurrency; ++w) {
    workers.emplace_back([&, w] {
      if (!per_file) {
        if (!run(count * w / concurrency, count * (w + 1) / concurrency)) failed = true;
        return;
      }
      for (int i; (i = next++) < count;)
        if (!run(i, i + 1)) failed = true;
    });
  }
  for (auto& w : workers) w.join();
  double s = secs(t);
  fs::remove_all(out);
  if (failed) die("vipsthumbnail failed");
  return files.size() / s;
}

void throughput(const std::vector<fs::path>& files) {
  for (const auto& f : files) std::ifstream(f, std::ios::binary).ignore(1LL << 40);  // warm cache
  const int rounds = bench_runs();
  // Both concurrencies in every round, ours and the reference alternating, so that each row's
  // figure and reference meet the same load in the same run; the ratio of each round shows how
  // far the load moved them.
  std::vector<double> ours[2], ref[2], ratios[2], loads;
  for (int round = 0; round < rounds; ++round) {
    // Two at a time first: it is the goal's figure.
    for (int concurrency : {2, 1}) {
      const int at = concurrency - 1;
      ours[at].push_back(ours_per_second(files, concurrency));
      // The faster of the command's two uses is the reference.
      ref[at].push_back(std::max(reference_per_second(files, concurrency, true),
                                 reference_per_second(files, concurrency, false)));
      ratios[at].push_back(ours[at].back() / ref[at].back());
    }
    loads.push_back(load_1min());
  }
  const Spread load = spread_of(loads);
  for (int concurrency : {2, 1}) {
    const int at = concurrency - 1;
    const Spread o = spread_of(ours[at]), r = spread_of(ref[at]), x = spread_of(ratios[at]);
    std::printf(
        "thumbnails/s, %d mixed 12-MP files, concurrency %d: %.2f (%.2f-%.2f over %d rounds; "
        "goal >= 0.9 x reference) | reference vipsthumbnail with %s, the faster of one process "
        "per file and one per share, %.2f (%.2f-%.2f); ratio %.2f (rounds %.2f-%.2f); load "
        "%.1f-%.1f\n",
        SET_SIZE, concurrency, o.median, o.min, o.max, rounds, decode_threads().c_str(), r.median,
        r.min, r.max, x.median, x.min, x.max, load.min, load.max);
  }
  std::fflush(stdout);
}

// --- 2: memory with 1,000 thumbnails pending ---

// A data folder with 1,000 images (hard links into the set), each recording a thumbnail whose
// file is missing, as rows that arrived by sync.
fs::path library_of_pending(const std::vector<fs::path>& files) {
  const fs::path root = temp_dir();
  const fs::path data = root / "com.quillnook.app";
  fs::create_directories(data);
  auto pool = db::DbPool::create((data / "quillnook.db").string());
  check(pool, "pool");
  auto conn = pool->get();
  check(conn, "connection");
  check(db::run_migrations(**conn), "migrations");
  check((*conn)->exec("BEGIN"), "begin");
  for (int i = 0; i < PENDING_JOBS; ++i) {
    const std::string id = id_for(i);
    const fs::path& from = files[i % files.size()];
    const std::string stored =
        storage::image_relative_path(id, from.extension().string().substr(1));
    fs::create_directories((data / stored).parent_path());
    std::error_code ec;
    fs::create_hard_link(from, data / stored, ec);
    if (ec) fs::copy_file(from, data / stored);
    auto size = storage::probe_dimensions(data, stored);
    auto stmt = (*conn)->prepare(
        "INSERT INTO source_images (id, image_local_path, thumbnail_local_path, width, height, "
        "local_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP)");
    check(stmt, "prepare");
    check(
        stmt->bind_all(id, stored, storage::thumbnail_relative_path(id), size->width, size->height),
        "bind");
    check(stmt->exec(), "insert");
  }
  // Both start-up repairs marked done, as on a library that has started before.
  check((*conn)->exec("INSERT INTO app_settings (key, value) VALUES "
                      "('startup_backfill_dimensions_done', 'true'), "
                      "('startup_exif_orientation_repair_done', 'true'); COMMIT"),
        "settings");
  return data;
}

size_t thumbnails_written(const fs::path& data) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data / "thumbnails", ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename().string()[0] != '.') ++n;
  }
  return n;
}

void devserver_backfill(const std::vector<fs::path>& files) {
  const fs::path data = library_of_pending(files);
  Child server = spawn({QN_DEVSERVER_PATH, "--data-dir", data.string(), "--port", "0"}, true);
  std::string line = read_line(server.out);
  const std::string prefix = "listening on http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) die("devserver did not start: " + line);
  const int port = std::atoi(line.c_str() + prefix.size());
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  const long before = status_kb(server.pid, "VmRSS:");
  auto t = Clock::now();
  auto answer = client.Post("/invoke/regenerate_missing_thumbnails", "{}", "application/json");
  if (!answer || answer->status != 200) die("regenerate_missing_thumbnails failed");
  const double answered_ms = secs(t) * 1e3;
  while (thumbnails_written(data) < PENDING_JOBS) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (secs(t) > 1800) die("the backfill did not finish");
  }
  const double took = secs(t);
  const long peak = status_kb(server.pid, "VmHWM:");
  (void)client.Post("/invoke/quit_app", "{}", "application/json");
  wait_for(server.pid);
  close(server.out);
  std::printf(
      "devserver, backfill of %d missing 12-MP thumbnails: peak RSS growth %.0f MB (goal < 300 "
      "MB; %.0f MB before, peak %.0f MB); answered in %.0f ms, %.1f s for all (%s)\n",
      PENDING_JOBS, (peak - before) / 1024.0, before / 1024.0, peak / 1024.0, answered_ms, took,
      answer->body.c_str());
  std::fflush(stdout);
  fs::remove_all(data.parent_path());
}

// Child mode: 1,000 per-image threads started at once, as 1,000 imports would; prints the
// growth of this process's peak RSS over its RSS before the first thread.
int pending_threads_child(const fs::path& data) {
  if (!imaging::ensure_started()) return 1;
  auto pool = db::DbPool::create((data / "quillnook.db").string());
  check(pool, "pool");
  CommandContext app{Shell{data.string(), "", nullptr}, std::make_shared<AppState>(*pool, nullptr)};
  const long before = status_kb(getpid(), "VmRSS:");
  auto t = Clock::now();
  for (int i = 0; i < PENDING_JOBS; ++i) {
    const std::string id = id_for(i);
    const fs::directory_entry any = *fs::directory_iterator(data / "images" / id);
    thumbnail_jobs::spawn_thumbnail_generation_task(
        {app.state->db_pool, app.shell}, data, id,
        (fs::path("images") / id / any.path().filename()).generic_string());
  }
  const double started_ms = secs(t) * 1e3;
  const long with_threads = status_kb(getpid(), "VmRSS:");
  while (thumbnail_jobs::thumbnail_jobs_running() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("%ld %ld %ld %.0f %.1f\n", before, with_threads, status_kb(getpid(), "VmHWM:"),
              started_ms, secs(t));
  return 0;
}

void pending_threads(const std::vector<fs::path>& files) {
  const fs::path data = library_of_pending(files);
  Child child = spawn({self_path(), "--pending-threads", data.string()}, true);
  std::string out = read_all(child.out);
  if (wait_for(child.pid).status != 0) die("pending-threads child failed");
  long before = 0, with_threads = 0, peak = 0;
  double started_ms = 0, took = 0;
  std::istringstream(out) >> before >> with_threads >> peak >> started_ms >> took;
  std::printf(
      "%d per-image thumbnail threads started at once (what %d imports start): peak RSS growth "
      "%.0f MB (goal < 300 MB; %.0f MB before, %.0f MB with every thread waiting at the gate); "
      "started in %.0f ms, %.1f s for all\n",
      PENDING_JOBS, PENDING_JOBS, (peak - before) / 1024.0, before / 1024.0, with_threads / 1024.0,
      started_ms, took);
  std::fflush(stdout);
  fs::remove_all(data.parent_path());
}

// --- 3: the bomb ---

// Child mode: one thumbnail of the given file; prints the time and the growth of the peak RSS.
int bomb_child(const fs::path& file) {
  if (!imaging::ensure_started()) return 1;
  const fs::path data = temp_dir();
  const long before = status_kb(getpid(), "VmRSS:");
  auto t = Clock::now();
  auto made = storage::generate_thumbnail(data, id_for(0), file.string());
  std::printf("%d %.2f %ld %ld\n", made ? 1 : 0, secs(t), before, status_kb(getpid(), "VmHWM:"));
  fs::remove_all(data);
  return 0;
}

void bombs() {
  const fs::path dir = temp_dir();
  struct Bomb {
    const char* name;
    const char* file;
    int bands;
  };
  for (const Bomb& b : {Bomb{"PNG, grey", "bomb.png", 1}, Bomb{"PNG, RGB", "bomb-rgb.png", 3},
                        Bomb{"JPEG, grey", "bomb.jpg", 1}}) {
    const fs::path file = dir / b.file;
    {
      VipsImage *black = nullptr, *grey = nullptr;
      vips_black(&black, 30000, 30000, "bands", b.bands, nullptr);
      vips_linear1(black, &grey, 1.0, 128.0, "uchar", TRUE, nullptr);
      if (file.extension() == ".png") {
        vips_pngsave(grey, file.c_str(), "compression", 9, nullptr);
      } else {
        vips_jpegsave(grey, file.c_str(), "Q", 50, nullptr);
      }
      g_object_unref(black);
      g_object_unref(grey);
    }
    Child child = spawn({self_path(), "--bomb", file.string()}, true);
    std::string out = read_all(child.out);
    wait_for(child.pid);
    int made = 0;
    double took = 0;
    long before = 0, peak = 0;
    std::istringstream(out) >> made >> took >> before >> peak;

    const fs::path ref_out = dir / "ref";
    fs::create_directories(ref_out);
    auto t = Clock::now();
    Child ref = spawn({"/usr/bin/vipsthumbnail", decode_threads(), "--size", "512", "--output",
                       (ref_out / "%s.jpg[Q=90,strip]").string(), file.string()},
                      false);
    Finished rf = wait_for(ref.pid);
    double ref_took = secs(t);
    std::printf(
        "30000x30000 bomb (%s, %.1f MB on disk): thumbnail %s in %.2f s, peak RSS growth %.0f MB "
        "(goal: seconds, not gigabytes; reference vipsthumbnail %.2f s, peak RSS %.0f MB)\n",
        b.name, fs::file_size(file) / 1048576.0, made ? "made" : "refused", took,
        (peak - before) / 1024.0, ref_took, rf.max_rss_kb / 1024.0);
    std::fflush(stdout);
    fs::remove(file);
  }
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the program and the devserver set it, in every part and child.
  configure_process_allocator();
  if (argc == 3 && std::string(argv[1]) == "--pending-threads") {
    return pending_threads_child(argv[2]);
  }
  if (argc == 3 && std::string(argv[1]) == "--bomb") return bomb_child(argv[2]);
  if (!imaging::ensure_started()) die("libvips did not start");
  if (!fs::exists("/usr/bin/vipsthumbnail")) die("vipsthumbnail is missing (libvips-tools)");

  // Parts named on the command line run alone: bombs, throughput, backfill, pending.
  auto wanted = [&](const char* part) {
    if (argc == 1) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == part) return true;
    }
    return false;
  };
  const auto files = picture_set();
  if (wanted("bombs")) bombs();
  if (wanted("throughput")) throughput(files);
  if (wanted("backfill")) devserver_backfill(files);
  if (wanted("pending")) pending_threads(files);
  return 0;
}

#include "db/wal_batch_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qn::db {

namespace {

// Enough for a large save in one or two calls; a connection that writes keeps this much at most.
constexpr size_t GATHER_LIMIT = size_t{1} << 20;
// The system layer takes at most 128 KiB less a byte per write (it keeps the count in 17 bits).
constexpr size_t WRITE_LIMIT = size_t{124} * 1024;
// A log frame's header: page number, then the database's size in pages, nonzero only on the
// frame that commits.
constexpr int FRAME_HEADER_BYTES = 24;
constexpr sqlite3_int64 LOG_HEADER_BYTES = 32;

// The log writes held back, one run of consecutive bytes.
struct Gathered {
  std::vector<char> bytes;
  sqlite3_int64 start = 0;
  bool commit_pending = false;  // the commit frame's header is in; its page comes next
};

// SQLite hands this layer a block of szOsFile bytes per open file: this record, then the
// system layer's own file. Plain data, so SQLite's block can hold it as it is.
struct LayerFile {
  sqlite3_file base;  // first: SQLite sees a sqlite3_file
  sqlite3_file* real;
  const char* database_name;  // a main database: the name SQLite opened it by
  LayerFile* log;             // a main database: its log, while open and gathered
  LayerFile* database;        // a log: its database, while both are open
  Gathered* gathered;         // a log whose database was found: what is held back
};

constexpr size_t REAL_OFFSET = (sizeof(LayerFile) + 15) & ~size_t{15};

LayerFile* layer(sqlite3_file* f) { return reinterpret_cast<LayerFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return layer(f)->real; }
const sqlite3_io_methods& real_methods(sqlite3_file* f) { return *real(f)->pMethods; }

// The open main databases, found by name pointer: SQLite opens a log by a name that leads back
// (sqlite3_filename_database) to the very text it opened the database by.
struct Databases {
  std::mutex mu;
  std::unordered_map<const char*, LayerFile*> by_name;
};
Databases& databases() {
  static auto* const d = new Databases;  // never destroyed: files may close after statics
  return *d;
}

int send_gathered(LayerFile* f) {
  Gathered* g = f->gathered;
  if (g == nullptr || g->bytes.empty()) return SQLITE_OK;
  int rc = SQLITE_OK;
  for (size_t from = 0; from < g->bytes.size() && rc == SQLITE_OK; from += WRITE_LIMIT) {
    const size_t n = std::min(WRITE_LIMIT, g->bytes.size() - from);
    rc = f->real->pMethods->xWrite(f->real, g->bytes.data() + from, static_cast<int>(n),
                                   g->start + static_cast<sqlite3_int64>(from));
  }
  g->bytes.clear();
  g->commit_pending = false;
  return rc;
}

// Before the log is used any other way, what was held back is written.
int send_gathered(sqlite3_file* f) { return send_gathered(layer(f)); }

bool commits(const void* header, int amount, sqlite3_int64 offset) {
  if (amount != FRAME_HEADER_BYTES || offset < LOG_HEADER_BYTES) return false;
  const auto* b = static_cast<const unsigned char*>(header);
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

int log_write(LayerFile* f, const void* data, int amount, sqlite3_int64 offset) {
  Gathered& g = *f->gathered;
  const auto n = static_cast<size_t>(amount);
  const bool follows =
      !g.bytes.empty() && offset == g.start + static_cast<sqlite3_int64>(g.bytes.size());
  if (!g.bytes.empty() && (!follows || g.bytes.size() + n > GATHER_LIMIT)) {
    if (const int rc = send_gathered(f); rc != SQLITE_OK) return rc;
  }
  if (n > WRITE_LIMIT) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  if (g.bytes.empty()) {
    g.bytes.reserve(GATHER_LIMIT);
    g.start = offset;
  }
  const bool commit_header = commits(data, amount, offset);
  const auto* bytes = static_cast<const char*>(data);
  g.bytes.insert(g.bytes.end(), bytes, bytes + n);
  if (commit_header) {
    g.commit_pending = true;
    return SQLITE_OK;
  }
  // The commit frame is whole: send everything now, so that a failure fails the commit.
  return g.commit_pending ? send_gathered(f) : SQLITE_OK;
}

// --- the file methods ---

int x_close(sqlite3_file* f) {
  LayerFile* lf = layer(f);
  int rc = send_gathered(lf);
  {
    std::lock_guard lk(databases().mu);
    if (lf->database_name != nullptr) {
      auto it = databases().by_name.find(lf->database_name);
      if (it != databases().by_name.end() && it->second == lf) databases().by_name.erase(it);
    }
    if (lf->log != nullptr) lf->log->database = nullptr;
    if (lf->database != nullptr) lf->database->log = nullptr;
  }
  delete lf->gathered;
  lf->gathered = nullptr;
  const int closed = real_methods(f).xClose(real(f));
  return rc != SQLITE_OK ? rc : closed;
}

int x_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  if (const int rc = send_gathered(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xRead(real(f), out, amount, offset);
}

int x_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  LayerFile* lf = layer(f);
  if (lf->gathered != nullptr && lf->database != nullptr)
    return log_write(lf, data, amount, offset);
  if (const int rc = send_gathered(lf); rc != SQLITE_OK) return rc;
  return real_methods(f).xWrite(real(f), data, amount, offset);
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = send_gathered(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xTruncate(real(f), size);
}

int x_sync(sqlite3_file* f, int flags) {
  if (const int rc = send_gathered(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xSync(real(f), flags);
}

int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  if (const int rc = send_gathered(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xFileSize(real(f), size);
}

int x_lock(sqlite3_file* f, int level) { return real_methods(f).xLock(real(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_methods(f).xUnlock(real(f), level); }
int x_check_reserved_lock(sqlite3_file* f, int* out) {
  return real_methods(f).xCheckReservedLock(real(f), out);
}

int x_file_control(sqlite3_file* f, int op, void* arg) {
  if (const int rc = send_gathered(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xFileControl(real(f), op, arg);
}

int x_sector_size(sqlite3_file* f) { return real_methods(f).xSectorSize(real(f)); }
int x_device_characteristics(sqlite3_file* f) {
  return real_methods(f).xDeviceCharacteristics(real(f));
}

// The shared index belongs to the database file. Whatever this connection does on it (take or
// hand back a lock, publish a new header) comes after its log writes are in the file, as it
// would without gathering: no other connection can meet a frame the index names but the file
// lacks, nor a write of this one landing after a later writer's.
void send_log_of(sqlite3_file* f) {
  if (LayerFile* log = layer(f)->log; log != nullptr) send_gathered(log);
}

int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_methods(f).xShmMap(real(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  send_log_of(f);
  return real_methods(f).xShmLock(real(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
  send_log_of(f);
  real_methods(f).xShmBarrier(real(f));
}
int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real_methods(f).xShmUnmap(real(f), delete_flag);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  if (const int rc = send_gathered(f); rc != SQLITE_OK) return rc;
  return real_methods(f).xFetch(real(f), offset, amount, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real_methods(f).xUnfetch(real(f), offset, page);
}

constexpr sqlite3_io_methods METHODS = {3,
                                        x_close,
                                        x_read,
                                        x_write,
                                        x_truncate,
                                        x_sync,
                                        x_file_size,
                                        x_lock,
                                        x_unlock,
                                        x_check_reserved_lock,
                                        x_file_control,
                                        x_sector_size,
                                        x_device_characteristics,
                                        x_shm_map,
                                        x_shm_lock,
                                        x_shm_barrier,
                                        x_shm_unmap,
                                        x_fetch,
                                        x_unfetch};

// --- the layer itself ---

sqlite3_vfs* system_vfs(sqlite3_vfs* v) { return static_cast<sqlite3_vfs*>(v->pAppData); }

int x_open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* lf = new (file) LayerFile{};
  lf->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + REAL_OFFSET);
  sqlite3_vfs* sys = system_vfs(v);
  const int rc = sys->xOpen(sys, name, lf->real, flags, out_flags);
  if (lf->real->pMethods == nullptr) {
    lf->base.pMethods = nullptr;
    return rc;
  }
  lf->base.pMethods = &METHODS;
  // A system file without the shared-index methods is passed through as it is, never gathered.
  if (rc != SQLITE_OK || name == nullptr || lf->real->pMethods->iVersion < 3) return rc;
  std::lock_guard lk(databases().mu);
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    lf->database_name = name;
    databases().by_name[name] = lf;
  } else if ((flags & SQLITE_OPEN_WAL) != 0) {
    auto it = databases().by_name.find(sqlite3_filename_database(name));
    // Without its database's index methods in front of it, the log cannot be held back safely.
    if (it != databases().by_name.end() && it->second->log == nullptr &&
        it->second->real->pMethods->iVersion >= 3) {
      lf->database = it->second;
      lf->gathered = new Gathered;
      it->second->log = lf;
    }
  }
  return rc;
}

int x_delete(sqlite3_vfs* v, const char* name, int sync_dir) {
  return system_vfs(v)->xDelete(system_vfs(v), name, sync_dir);
}
int x_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return system_vfs(v)->xAccess(system_vfs(v), name, flags, out);
}
int x_full_pathname(sqlite3_vfs* v, const char* name, int n, char* out) {
  return system_vfs(v)->xFullPathname(system_vfs(v), name, n, out);
}
void* x_dl_open(sqlite3_vfs* v, const char* name) {
  return system_vfs(v)->xDlOpen(system_vfs(v), name);
}
void x_dl_error(sqlite3_vfs* v, int n, char* out) {
  system_vfs(v)->xDlError(system_vfs(v), n, out);
}
void (*x_dl_sym(sqlite3_vfs* v, void* lib, const char* symbol))() {
  return system_vfs(v)->xDlSym(system_vfs(v), lib, symbol);
}
void x_dl_close(sqlite3_vfs* v, void* lib) { system_vfs(v)->xDlClose(system_vfs(v), lib); }
int x_randomness(sqlite3_vfs* v, int n, char* out) {
  return system_vfs(v)->xRandomness(system_vfs(v), n, out);
}
int x_sleep(sqlite3_vfs* v, int micros) { return system_vfs(v)->xSleep(system_vfs(v), micros); }
int x_current_time(sqlite3_vfs* v, double* out) {
  return system_vfs(v)->xCurrentTime(system_vfs(v), out);
}
int x_get_last_error(sqlite3_vfs* v, int n, char* out) {
  return system_vfs(v)->xGetLastError(system_vfs(v), n, out);
}
int x_current_time_int64(sqlite3_vfs* v, sqlite3_int64* out) {
  return system_vfs(v)->xCurrentTimeInt64(system_vfs(v), out);
}
int x_set_system_call(sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr call) {
  return system_vfs(v)->xSetSystemCall(system_vfs(v), name, call);
}
sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs* v, const char* name) {
  return system_vfs(v)->xGetSystemCall(system_vfs(v), name);
}
const char* x_next_system_call(sqlite3_vfs* v, const char* name) {
  return system_vfs(v)->xNextSystemCall(system_vfs(v), name);
}

constexpr const char* NAME = "qn-wal-batch";

const char* register_layer() {
  sqlite3_vfs* sys = sqlite3_vfs_find(nullptr);
  // Only the system layer this was written against (version 3 files with the shared index).
  if (sys == nullptr || std::string_view(sys->zName) != "unix" || sys->iVersion < 3) return nullptr;
  static sqlite3_vfs v{};
  v.iVersion = 3;
  v.szOsFile = static_cast<int>(REAL_OFFSET) + sys->szOsFile;
  v.mxPathname = sys->mxPathname;
  v.zName = NAME;
  v.pAppData = sys;
  v.xOpen = x_open;
  v.xDelete = x_delete;
  v.xAccess = x_access;
  v.xFullPathname = x_full_pathname;
  v.xDlOpen = x_dl_open;
  v.xDlError = x_dl_error;
  v.xDlSym = x_dl_sym;
  v.xDlClose = x_dl_close;
  v.xRandomness = x_randomness;
  v.xSleep = x_sleep;
  v.xCurrentTime = x_current_time;
  v.xGetLastError = x_get_last_error;
  v.xCurrentTimeInt64 = x_current_time_int64;
  v.xSetSystemCall = x_set_system_call;
  v.xGetSystemCall = x_get_system_call;
  v.xNextSystemCall = x_next_system_call;
  return sqlite3_vfs_register(&v, 0) == SQLITE_OK ? NAME : nullptr;
}

}  // namespace

const char* wal_batch_vfs_name() {
  static const char* const name = register_layer();
  return name;
}

}  // namespace qn::db

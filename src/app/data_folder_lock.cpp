#include "app/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace qn {

namespace fs = std::filesystem;

namespace {

// The folders this process holds, each with its open lock file and the number of handles to it,
// so that a restart in the same process (or a second start-up in a test) shares the lock it has
// instead of being refused by itself.
struct Held {
  std::mutex mu;
  struct Entry {
    int fd;
    int folder_fd;
    int handles;
  };
  std::map<fs::path, Entry> by_folder;
};
Held& held() {
  static auto* const h = new Held;  // never destroyed: a lock may be let go after statics
  return *h;
}

}  // namespace

Result<std::shared_ptr<DataFolderLock>> DataFolderLock::take(const fs::path& dir) {
  std::error_code ec;
  const fs::path folder = fs::canonical(dir, ec);
  if (ec) return AppError::io_errno(ec.value());
  std::lock_guard lk(held().mu);
  if (auto mine = held().by_folder.find(folder); mine != held().by_folder.end()) {
    ++mine->second.handles;
    return std::shared_ptr<DataFolderLock>(new DataFolderLock(folder));
  }
  // Locks on the open file and on the folder itself, never inherited by a program this one
  // starts (close-on-exec), and let go by the system whenever the process ends, however it ends.
  // The file's lock is the one earlier builds take; the folder's holds when someone deletes the
  // lock file, taking it for a stale one, while this process runs.
  const auto in_use = [&] {
    return AppError::io("the data folder " + folder.string() +
                        " is in use by another quillnook process");
  };
  const fs::path lock_file = folder / DATA_FOLDER_LOCK_NAME;
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return AppError::io_errno(errno, "could not open " + lock_file.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return in_use();
    return AppError::io_errno(err, "could not lock " + lock_file.string());
  }
  // A file system that cannot lock a folder (NFS locks only what is open for writing) keeps the
  // file's lock alone, as before.
  int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0 && ::flock(folder_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(folder_fd);
    folder_fd = -1;
    if (err == EWOULDBLOCK) {
      ::close(fd);
      return in_use();
    }
  }
  held().by_folder.emplace(folder, Held::Entry{fd, folder_fd, 1});
  return std::shared_ptr<DataFolderLock>(new DataFolderLock(folder));
}

DataFolderLock::~DataFolderLock() {
  std::lock_guard lk(held().mu);
  auto it = held().by_folder.find(folder_);
  if (it == held().by_folder.end() || --it->second.handles > 0) return;
  ::close(it->second.fd);
  if (it->second.folder_fd >= 0) ::close(it->second.folder_fd);
  held().by_folder.erase(it);
}

}  // namespace qn

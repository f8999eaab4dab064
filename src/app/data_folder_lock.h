// One process per library: locks on a file in the app data directory and on the directory, taken
// before the start-up touches anything else in it (the reset, the migrations, the sweep) and held
// until the process ends. A second process on the same folder (a second window that could not
// reach the first over the session bus, a second devserver) is refused instead of wiping or
// writing under the first.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.h"

namespace qn {

// Inside the app data directory; the local-data reset leaves it in place, so the folder stays
// locked through the wipe and the restart that follows.
inline constexpr const char* DATA_FOLDER_LOCK_NAME = "quillnook.lock";

class DataFolderLock {
 public:
  // Locks `dir` (an existing folder) for this process, creating the lock file if it is missing.
  // A folder this process holds already gives another handle to the same lock; the lock is let
  // go with the last handle. A folder another process
  // holds: "the data folder <dir> is in use by another quillnook process", and nothing is
  // written.
  static Result<std::shared_ptr<DataFolderLock>> take(const std::filesystem::path& dir);

  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit DataFolderLock(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

}  // namespace qn

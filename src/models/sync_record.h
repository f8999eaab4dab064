// One upload checkpoint as stored: this device already put the file `path` on `provider`.
// Local bookkeeping only; never synced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qn {

struct SyncRecord {
  std::string provider;
  // The remote name: a row blob's "{table}/{id}.json.enc", a bundle's name, or the stored
  // relative path of a local file.
  std::string path;
  // Size of the plaintext that went up (encryption adds a constant on the drive).
  int64_t size_bytes = 0;
  // Lower-case hex SHA-256 of that plaintext, computed by the page.
  std::string content_sha256;
  // The local file's modification time when it went up, whole seconds since the epoch; none
  // for row blobs and bundles.
  std::optional<int64_t> local_mtime_secs;
  // The provider's id of the stored object.
  std::optional<std::string> remote_id;
  // UTC "YYYY-MM-DD HH:MM:SS" set by the database on every write; empty on a record built for
  // writing.
  std::string uploaded_at;
  bool operator==(const SyncRecord&) const = default;
};

}  // namespace qn

// Deletes that reach across stores. Each runs on a connection inside its caller's one
// transaction; the first failure ends it with that error and the caller rolls back.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::cascade {

// The stored files of an image as its row named them before the delete.
struct ImageFiles {
  std::string image_local_path;
  std::optional<std::string> thumbnail_local_path;
};

// Soft-deletes the image's mappings, its chunks (and their tag rows) and the image row itself.
// Answers the files to remove once the transaction has committed: none when the id had no
// live row, which is no error.
Result<std::optional<ImageFiles>> soft_delete_source_image_cascade(const db::Connection& conn,
                                                                   const std::string& image_id);

// Detaches the persona from each of its live images, unlinks its live templates, then
// soft-deletes the persona. Images and their chunks stay as they are.
Status soft_delete_persona_cascade(const db::Connection& conn, const std::string& persona_id);

// Detaches the image from this one persona; the image and its chunks stay.
Status detach_persona_source_image_mapping(const db::Connection& conn,
                                           const std::string& persona_id,
                                           const std::string& image_id);

}  // namespace qn::cascade

// The store of prompt chunks: what the vision models say about each image, one chunk per
// aspect, with the derived tag rows in chunk_tags and the full-text rows kept by triggers.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "error.h"
#include "models/prompt_chunk.h"

namespace qn {

class PromptChunkRepository {
 public:
  static Result<PromptChunk> map_row(const db::Row& row);

  // Removes the tag rows of the image's live chunks, then soft-deletes those chunks;
  // tombstones keep their stamp.
  static Status soft_delete_by_source_image(const db::Connection& conn,
                                            const std::string& source_image_id);
  // The image's live chunks, oldest first.
  static Result<std::vector<PromptChunk>> list_by_source_image(const db::Connection& conn,
                                                               const std::string& source_image_id);
};

}  // namespace qn

// Tag embeddings: one vector per tag key, computed by the page's embedding model and kept here
// so a tag is embedded once per device. A derived cache, never synced. The store keeps what it
// is given: it never checks a vector's length against its dimension or interprets its bytes.
#pragma once

#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/tag_embedding.h"

namespace qn {

class TagEmbeddingRepository {
 public:
  // Inserts the key's row, or replaces its text, model, dimension and vector whatever model
  // wrote it before; created_at stays that of the first save. Answers the stored row.
  static Result<TagEmbedding> save(const db::Connection& conn, const NewTagEmbedding& entry);

  // Every row, by tag key in byte order. A row whose values are not of the stored types
  // (a vector that is not a blob, a dimension out of range) fails the read.
  static Result<std::vector<TagEmbedding>> list_all(const db::Connection& conn);
};

}  // namespace qn

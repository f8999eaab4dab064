// The vault search: one page of the filtered vault, newest first. It answers from the in-memory
// view of the live images (vault_view.h) and the tag index (library/tag_index) when they can
// answer exactly as the statements would, and runs the statements otherwise.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/source_image.h"

namespace qn::vault_search {

// The vault search's cursor after `item`: its created_at and its id, each with "%" and "|"
// percent-escaped, joined by "|"; so "<created_at>|<id>" for every value the store writes,
// and no stored value can move the split.
std::string vault_cursor(const SourceImage& item);
// The created_at and id a cursor stands for: split at its first "|", each half
// percent-decoded (a "%" without two hex digits after it kept). InvalidInput "malformed vault
// search cursor: <cursor>" without a bar.
Result<std::pair<std::string, std::string>> read_vault_cursor(const std::string& cursor);
// One page of the filtered vault, newest first, with the total count, the next page's
// cursor and the tags of the page's images. The text query matches a live chunk's text as
// one phrase, or the file name as typed (every character literal, ASCII case folded).
// InvalidInput for a cursor without a "|".
Result<VaultSearchPage> search_paginated(const db::Connection& conn, const VaultSearchInput& input);
// Each image's tag texts, each key once in its first casing, oldest chunk first; images
// without tags have no entry.
Result<std::map<std::string, std::vector<std::string>>> tags_by_image_ids(
    const db::Connection& conn, const std::vector<SourceImage>& items);

}  // namespace qn::vault_search

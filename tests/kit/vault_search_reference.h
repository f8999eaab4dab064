// The vault search exactly as its first design states it: one count and one page query over
// the same filter text, then the page's tags. The store's own search must give the same page;
// benchmarks time both in one run, and a test compares them on generated libraries.
#pragma once

#include "base/error.h"
#include "db/sqlite.h"
#include "models/source_image.h"

namespace qn::bench {

Result<VaultSearchPage> reference_search_paginated(const db::Connection& conn,
                                                   const VaultSearchInput& input);

}  // namespace qn::bench

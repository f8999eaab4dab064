// The vault search as plain statements, exactly as its first design states it: one count and one
// page query over the same filter text, then the page's tags. The search over the vault view must
// give the same page; benchmarks time both in one run, and tests compare them on generated
// libraries. Nothing in the program runs it: it is built for tests and benchmarks only.
#pragma once

#include "base/error.h"
#include "db/sqlite.h"
#include "models/source_image.h"

namespace qn::vault_search_statements {

Result<VaultSearchPage> search_paginated(const db::Connection& conn, const VaultSearchInput& input);

}  // namespace qn::vault_search_statements

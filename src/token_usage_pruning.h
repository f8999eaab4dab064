// Removes token-usage records older than 90 days, once per launch, on a thread of its own.
#pragma once

#include "db/connection.h"

namespace qn {

inline constexpr int TOKEN_USAGE_RETENTION_DAYS = 90;

// Starts the detached pruning thread with its own handle to the pool and returns at once.
void start_token_usage_pruning(const db::DbPool& pool);

}  // namespace qn

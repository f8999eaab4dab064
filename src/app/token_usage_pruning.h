// Start-up housekeeping of the token usage log: records older than the retention period
// are removed once per launch, on a thread of their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/connection.h"

namespace qn {

inline constexpr uint32_t TOKEN_USAGE_RETENTION_DAYS = 90;

// The pruning itself: one connection, one delete, and at most one line on standard error
// ("maintenance: ..."); nothing when no record was old enough.
void prune_token_usage(const db::DbPool& pool);

// Runs prune_token_usage on a detached thread and returns at once: start-up never waits
// for it. A thread that cannot be started ends the process.
void start_token_usage_pruning(const db::DbPool& pool);
// Test point reached on that thread once the pruning has ended; it hands over the database
// file's path (std::string), so a test can tell its own library's pruning from an earlier one's.
inline constexpr std::string_view PRUNED_POINT = "token_usage_pruning.done";

}  // namespace qn

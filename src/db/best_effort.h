// Scripts whose failure their caller can do nothing about: a rollback, restoring a connection
// setting, dropping a temporary table. They bypass Connection::exec, and with it the write step
// a test may fail, since no answer could show such a failure.
#pragma once

#include <sqlite3.h>

#include <string>

#include "base/test_hooks.h"
#include "db/sqlite.h"

namespace qn::db {

inline void exec_best_effort(const Connection& conn, const std::string& sql) {
  (void)sqlite3_exec(conn.raw(), sql.c_str(), nullptr, nullptr, nullptr);
}

// Test point: a rollback a test may fail, which then leaves the transaction open, as a
// rollback cut short by a disk error would.
inline constexpr std::string_view ROLLBACK_POINT = "db.rollback";

// Rolls the open transaction back. Whoever holds the connection checks in_transaction() after:
// one whose rollback failed must not be handed on.
inline void roll_back(const Connection& conn) {
  if (!test_hooks::fails(ROLLBACK_POINT)) exec_best_effort(conn, "ROLLBACK");
}

}  // namespace qn::db

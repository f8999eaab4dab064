// Scripts whose failure their caller can do nothing about: a rollback, restoring a connection
// setting, dropping a temporary table. They bypass Connection::exec, and with it the write step
// a test may fail, since no answer could show such a failure.
#pragma once

#include <sqlite3.h>

#include <string>

#include "db/sqlite.h"

namespace qn::db {

inline void exec_best_effort(const Connection& conn, const std::string& sql) {
  (void)sqlite3_exec(conn.raw(), sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace qn::db

// How a write command wraps its store work: one transaction on its one connection.
#pragma once

#include <utility>

#include "db/sqlite.h"

namespace qn::db {

// BEGIN IMMEDIATE, the work, then COMMIT when the work succeeded; otherwise ROLLBACK (whose own
// failure is ignored) and the work's error. A failed BEGIN fails before any work runs, a
// failed COMMIT rolls back and answers the database error. Immediate, so that two writers
// wait for each other under the busy timeout instead of one failing as locked after its reads.
template <typename Work>
auto run_in_transaction(const Connection& conn, Work&& work) -> decltype(work()) {
  auto tx = Transaction::begin(conn, Transaction::Mode::Immediate);
  if (!tx.ok()) return std::move(tx).error();
  auto result = work();
  if (!result.ok()) {
    tx->rollback();
    return result;
  }
  auto committed = tx->commit();
  if (!committed.ok()) return std::move(committed).error();
  return result;
}

}  // namespace qn::db

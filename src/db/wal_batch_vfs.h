// A file layer between SQLite and the system's that gathers a transaction's log writes into few
// system calls. SQLite writes each page to the write-ahead log as two writes (the frame's
// header, then the page), so a save of 450 pages made 900 calls; on a virtual machine those
// calls, not the copying, were a quarter of the save. Nothing is held back past the point at
// which anyone could see it:
// - the commit frame's write sends everything gathered, and a failure comes back from that
//   write, where SQLite reports it and leaves the commit undone, as it would without gathering;
// - any other use of the log (a read, a sync, its size, truncating, closing) sends it first;
// - so does any locking or publishing on the log's shared index by the same connection, which
//   is how a commit becomes visible and how a writer hands the log to the next one.
#pragma once

namespace qn::db {

// The name to pass to sqlite3_open_v2; registered on first use. Null when the system's layer
// is not one this can stand in front of (the caller then opens with SQLite's default).
const char* wal_batch_vfs_name();

}  // namespace qn::db

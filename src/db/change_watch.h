// What each committed transaction changed in the tables that in-memory views follow.
//
// Every connection the program opens reports, through SQLite's update hook, the rowid of each
// row inserted, updated or deleted in a watched table. The rowids are kept per connection,
// dropped when the transaction rolls back, and handed to the listener once it has committed:
// SQLite calls a connection's WAL hook after each commit, with the write lock released. A
// follower re-reads those rows as they stand then, so a change reported twice, or one of a
// transaction that was rolled back after all, changes nothing.
//
// The same after-commit point serves writers that name their own changes (the chunk index):
// after_next_commit() runs a function once the connection's current transaction commits.
//
// The WAL hook is also the one that asks for the connection's checkpoint (the pool's checkpoint
// thread, or SQLite's automatic checkpoint); the watch stands in for it while armed, hands each
// commit on to it and puts it back.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

namespace qn::db::change_watch {

enum class Table : uint8_t { SourceImages, PersonaImageMappings, Chunks, ChunkTexts };

struct Change {
  Table table;
  int64_t rowid;
};

// Reports of one commit: the rows it touched in watched tables (repeats possible), or
// `overflow` when there were too many to list (a follower then reads everything again).
using Listener = void (*)(sqlite3* db, const std::vector<Change>& changes, bool overflow);

// Starts watching a connection (Connection::open does it) and stops before it closes.
void install(sqlite3* db);
void uninstall(sqlite3* db);

// The one listener of committed changes; null to stop.
void set_listener(Listener listener);

// Reports of one commit that changed the chunk tables, after the listener above: the rowids of
// prompt_chunks rows (Table::Chunks) and of full-text rows (Table::ChunkTexts, a full-text row
// shares its chunk's rowid) it touched, or `overflow` when there were too many to list.
using ChunkListener = void (*)(sqlite3* db, const std::vector<Change>& changes, bool overflow);
void set_chunk_listener(ChunkListener listener);

// How many commits of this process changed the chunk tables (prompt_chunks and its full-text
// tables), by any connection: a result read from them stands while this does not move.
uint64_t chunk_generation();

// Runs `f` once after the connection's current (or next) transaction commits.
void after_next_commit(sqlite3* db, void (*f)(sqlite3*));

// Runs on the connection's thread whenever one of its transactions rolls back; null to stop.
using RollbackListener = void (*)(sqlite3* db);
void set_rollback_listener(RollbackListener listener);

}  // namespace qn::db::change_watch

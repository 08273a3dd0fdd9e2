/*
 * Lends out SQLite connections: Acquire reuses an idle one or opens another, and the deleter of
 * the lease hands it back through giveBack, which keeps it or lets it close.
 */
#include "backend/pkg/logdb/pool.h"

namespace tovak::logdb {

Result<Pool::Lease> Pool::Acquire() {
  Owned connection = TRY(takeIdle());
  if (!connection) {
    connection = TRY(sqlite::Connection::Open(path_, options_.mode), "failed to open database");
    (void)connection->ExecScript(options_.on_open);
  }
  return Lease(connection.release(), [this](sqlite::Connection* used) { giveBack(Owned(used)); });
}

Result<void> Pool::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // idle_ is emptied first, so a failure part way leaves no closed connection in it.
  for (const Owned& connection : std::exchange(idle_, {})) TRY(connection->Close());
  return {};
}

// Null when none is idle.
Result<Pool::Owned> Pool::takeIdle() {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail("sql: database is closed");
  if (idle_.empty()) return nullptr;
  Owned connection = std::move(idle_.back());
  idle_.pop_back();
  return connection;
}

void Pool::giveBack(Owned connection) {
  (void)connection->ExecScript(options_.on_idle);
  // Locked only after the script, so a slow one holds up nobody else.
  std::lock_guard lock(mutex_);
  if (!closed_ && idle_.size() < options_.max_idle) idle_.push_back(std::move(connection));
}

}  // namespace tovak::logdb

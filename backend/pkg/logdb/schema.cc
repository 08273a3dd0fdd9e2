#include "backend/pkg/logdb/schema.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/text/text.h"

namespace tovak::logdb {
namespace {

constexpr const char* kPragmas[] = {
    "PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000", "PRAGMA synchronous=NORMAL",
    "PRAGMA cache_size=10000", "PRAGMA temp_store=MEMORY",
};

// The triggers keep the full-text index true as long as rows are only inserted and deleted.
constexpr const char* kSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS log_entries (
         id         INTEGER PRIMARY KEY AUTOINCREMENT,
         component  TEXT NOT NULL,
         timestamp  TEXT NOT NULL,
         level      TEXT NOT NULL DEFAULT 'INFO',
         pid        INTEGER DEFAULT 0,
         text       TEXT NOT NULL,
         created_at INTEGER DEFAULT (strftime('%s','now'))))",
    "CREATE INDEX IF NOT EXISTS idx_component_timestamp ON log_entries(component, timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_timestamp ON log_entries(timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_level ON log_entries(level)",
    R"(CREATE VIRTUAL TABLE IF NOT EXISTS log_fts
         USING fts5(text, content='log_entries', content_rowid='id'))",
    R"(CREATE TRIGGER IF NOT EXISTS log_entries_ai AFTER INSERT ON log_entries BEGIN
         INSERT INTO log_fts(rowid, text) VALUES (new.id, new.text);
       END)",
    R"(CREATE TRIGGER IF NOT EXISTS log_entries_ad AFTER DELETE ON log_entries BEGIN
         INSERT INTO log_fts(log_fts, rowid, text) VALUES('delete', old.id, old.text);
       END)",
};

// For files from before these columns.
constexpr const char* kMigrations[] = {
    "ALTER TABLE log_entries ADD COLUMN level TEXT NOT NULL DEFAULT 'INFO'",
    "ALTER TABLE log_entries ADD COLUMN pid INTEGER DEFAULT 0",
};

}  // namespace

// Auto-vacuum must be set before anything is written to a new file, the journal mode included.
Pool::Options WriterOptions() {
  return {.on_open =
              "PRAGMA busy_timeout=5000; PRAGMA synchronous=NORMAL; "
              "PRAGMA auto_vacuum=INCREMENTAL"};
}

// Each commit voids a reader's cache anyway, so it stays at SQLite's small default and is given up
// between queries.
Pool::Options ReaderOptions() {
  return {.mode = sqlite::Connection::Mode::kReadOnly,
          .max_idle = 2,
          .on_open = "PRAGMA busy_timeout=5000",
          .on_idle = "PRAGMA shrink_memory"};
}

void PrepareFile(Pool& writers) {
  auto run = [&](const char* statement) -> Result<void> {
    return TRY(writers.Acquire())->ExecScript(statement);
  };
  for (const char* pragma : kPragmas) {
    if (auto done = run(pragma); !done) {
      launcherlog::Warn("[LogDB] failed to set pragma {}: {}", text::Quote(pragma), done.error());
    }
  }
  for (size_t i = 0; i < std::size(kSchema); ++i) {
    if (auto done = run(kSchema[i]); !done) {
      launcherlog::Warn("[LogDB] Schema statement {}: {}", i, done.error());
    }
  }
  for (const char* migration : kMigrations) {
    if (auto done = run(migration); !done && !done.error().message().contains("duplicate column")) {
      launcherlog::Warn("[LogDB] Migration: {}", done.error());
    }
  }
}

}  // namespace tovak::logdb

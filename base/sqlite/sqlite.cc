/*
 * Lets threads share one SQLite connection, one thread at a time. Exec, Query, FindRow and ForEach
 * go through run, which takes a prepared statement from a cache, binds the parameters, hands each
 * row to a visitor and gives the statement back. The lock is recursive, so a visitor or
 * transaction body may use the connection again from its own thread. A ForEach context also
 * reaches SQLite's progress handler, which can break off a long statement. Transactions count
 * their depth, and inner ones become savepoints.
 */
#include "base/sqlite/sqlite.h"

#include <sqlite3.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/os/file.h"

namespace tovak::sqlite {
namespace {

constexpr size_t kMaxIdleStatements = 128;
constexpr int kStepsBetweenCancelChecks = 10'000;
// Year first and in four digits, so that comparing the stored texts as SQL does also orders the
// times.
constexpr char kTimePattern[] = "%E4Y-%m-%d %H:%M:%E*S";

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Texts are bound without a copy: the bindings are cleared before the call returns.
struct Binder {
  sqlite3_stmt* statement;
  int index;

  // SQLite would take the null pointer of an empty view for NULL.
  static const char* start(std::string_view bytes) { return bytes.empty() ? "" : bytes.data(); }

  // Each overload returns SQLite's result code, where zero is success; bind relies on that.
  int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
  int operator()(int64_t number) const { return sqlite3_bind_int64(statement, index, number); }
  int operator()(double number) const { return sqlite3_bind_double(statement, index, number); }
  int operator()(std::string_view text) const {
    return sqlite3_bind_text64(statement, index, start(text), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
  }
  int operator()(Blob blob) const {
    return sqlite3_bind_blob64(statement, index, start(blob.bytes), blob.bytes.size(),
                               SQLITE_STATIC);
  }
};

// The connection's lock. A thread that holds it may take it again. A waiter that gives up passes on
// the wake-up of a release it took, so that the lock never lies free while others sleep.
class Gate {
 public:
  // False, without the lock, once `ctx` is done.
  bool Enter(const Context& ctx) {
    const std::thread::id me = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex_);
      if (take(me)) return true;
    }
    // Registered outside the mutex: a context that is done already runs the action at once.
    const Context::Registration woken = ctx.OnDone([this] {
      // Taking the mutex keeps this wake-up from falling between a waiter's check of ctx and its
      // sleep, where it would be lost.
      std::lock_guard lock(mutex_);
      // Wakes all, since it cannot single out the waiter whose context ended.
      free_.notify_all();
    });
    // Declared after the registration, so the mutex is released before the registration goes, and
    // an action under way can still take it.
    std::unique_lock lock(mutex_);
    // The lock is tried before ctx is looked at, so Enter can succeed with a context that is done;
    // Hold checks again for that reason.
    while (!take(me)) {
      if (ctx.Done()) {
        if (owner_ == std::thread::id()) free_.notify_one();
        return false;
      }
      free_.wait(lock);
    }
    return true;
  }

  void lock() { Enter(Context()); }

  void unlock() {
    std::lock_guard lock(mutex_);
    // Only the outermost release frees the lock: a depth of 2 drops to 1 and the thread keeps it.
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
    free_.notify_one();
  }

 private:
  // Call with mutex_ held. A default thread id belongs to no thread and marks the lock as free.
  bool take(std::thread::id me) {
    if (owner_ != me && owner_ != std::thread::id()) return false;
    owner_ = me;
    ++depth_;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable free_;
  std::thread::id owner_;
  int depth_ = 0;
};

}  // namespace

Param::Param(Time time) : value_(Zone::Utc().Format(kTimePattern, time)) {}

Result<void> MakePrivate(const std::string& path,
                         const std::function<void(const Error&)>& unchanged) {
  constexpr mode_t kPrivateMode = 0600;
  if (path.empty() || path == ":memory:") return {};  // No file.
  // Created here with the narrow mode, so that SQLite does not create it with a wider one first.
  if (!os::Exists(path)) TRY(os::File::Open(path, O_WRONLY | O_CREAT, kPrivateMode));
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    // The -wal and -shm files exist only at times. A failed chmod goes to the callback and does
    // not fail the call.
    if (!os::IsRegular(file)) continue;
    if (auto narrowed = os::Chmod(file, kPrivateMode); !narrowed) unchanged(narrowed.error());
  }
  return {};
}

// A count of 3 gives "?,?,?", and 0 gives an empty string.
std::string Placeholders(size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) list += i ? ",?" : "?";
  return list;
}

Result<Time> Row::Timestamp(size_t column) const {
  // NULL reads as the default Time, not as a failure.
  if (IsNull(column)) return Time();
  std::string text = Text(column);
  // Index 10 follows a date like 2026-01-01, where some writers put a T instead of a space.
  if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
  // Without an offset the text is taken as UTC; "2026-01-01T01:00:00+01:00" matches on the second
  // try and means midnight UTC.
  for (const char* zone : {"", "%Ez"}) {
    if (auto time = Zone::Utc().Parse(std::string(kTimePattern) + zone, text)) return *time;
  }
  return Fail("sql: column {} holds \"{}\", which is not a time", column, Text(column));
}

struct Connection::State {
  Gate mutex;
  sqlite3* db = nullptr;
  // A statement leaves this map while it runs, so a visitor may run the same SQL again.
  std::map<std::string, Statement, std::less<>> idle;
  int transaction_depth = 0;
  Context ctx;  // Of the ForEach in progress.

  Failure lastError() const {
    int code = sqlite3_errcode(db);
    // An interrupt caused by a finished context is reported as that context's error, so callers
    // see why the work stopped.
    if (auto live = ctx.Check(); code == SQLITE_INTERRUPT && !live) return Fail(live.error());
    Error error(sqlite3_errmsg(db));
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Fail(error.Mark(kErrBusy));
    return Fail(code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? error.Mark(kErrCorrupt) : error);
  }

  Result<void> checkUsable() const {
    if (!db) return Fail("sql: database is closed");
    // A full disk makes SQLite roll back on its own. What follows must not commit piecemeal.
    if (transaction_depth > 0 && sqlite3_get_autocommit(db)) {
      return Fail("sql: transaction has been rolled back");
    }
    return {};
  }

  Result<Statement> take(std::string_view sql) {
    TRY(checkUsable());
    if (auto found = idle.find(sql); found != idle.end()) {
      // Extracting moves the statement out of the map, so a nested run of the same SQL prepares
      // its own.
      return std::move(idle.extract(found).mapped());
    }
    sqlite3_stmt* prepared = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &prepared, &tail)) {
      return lastError();
    }
    Statement statement(prepared);
    // Text without a statement prepares to null. After the first statement only semicolons and
    // blanks may follow: "SELECT 1; " passes, "SELECT 1; SELECT 2" does not.
    if (!statement || sql.find_first_not_of("; \t\r\n", tail - sql.data()) != sql.npos) {
      return Fail("sql: expected exactly one statement");
    }
    return statement;
  }

  // Runs after errors have been read. The reset also ends a statement left halfway, which would
  // otherwise keep its read transaction open.
  void giveBack(std::string_view sql, Statement statement) {
    sqlite3_reset(statement.get());
    sqlite3_clear_bindings(statement.get());
    // A full cache is emptied whole, with no record of use kept. If a nested run already returned
    // the same SQL, emplace keeps that one and this statement is finalized.
    if (idle.size() >= kMaxIdleStatements) idle.clear();
    idle.emplace(sql, std::move(statement));
  }

  Result<void> bind(sqlite3_stmt* statement, const Params& params) const {
    int expected = sqlite3_bind_parameter_count(statement);
    // SQLite would silently treat a missing argument as NULL.
    if (std::cmp_not_equal(expected, params.size())) {
      return Fail("sql: expected {} arguments, got {}", expected, params.size());
    }
    for (int i = 0; i < expected; ++i) {
      // SQLite numbers parameters from 1, so params[0] goes to index 1.
      if (std::visit(Binder{statement, i + 1}, params[i].value())) return lastError();
    }
    return {};
  }

  static void load(sqlite3_stmt* statement, Row& row) {
    row.cells_.resize(sqlite3_column_count(statement));
    for (int i = 0; Row::Cell & cell : row.cells_) {
      // Read first, because the type is undefined once a conversion has taken place.
      cell.null = sqlite3_column_type(statement, i) == SQLITE_NULL;
      cell.integer = sqlite3_column_int64(statement, i);
      cell.real = sqlite3_column_double(statement, i);
      // The pointer is SQLite's and lapses at the next step or reset. It is null for NULL and for
      // an empty blob; a number is converted to text, so 42 gives "42".
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
      cell.text = std::string_view(bytes, bytes ? sqlite3_column_bytes(statement, i) : 0);
      ++i;
    }
  }
};

Connection::Connection() : state_(std::make_unique<State>()) {}

Connection::~Connection() { (void)Close(); }

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path, Mode mode) {
  // SQLite usually returns a handle even when opening fails; the destructor then closes it.
  std::unique_ptr<Connection> connection(new Connection);
  State& state = *connection->state_;
  int access =
      mode == Mode::kReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // SQLite's own mutex is switched off, since the State's lock already admits one thread at a
  // time.
  if (sqlite3_open_v2(path.c_str(), &state.db, access | SQLITE_OPEN_NOMUTEX, nullptr)) {
    return state.lastError();
  }
  auto is_cancelled = [](void* ctx) -> int { return static_cast<Context*>(ctx)->Done(); };
  // SQLite keeps this address, which stays valid because State lives on the heap as long as the
  // connection.
  sqlite3_progress_handler(state.db, kStepsBetweenCancelChecks, is_cancelled, &state.ctx);
  return connection;
}

Result<void> Connection::Close() {
  std::lock_guard lock(state_->mutex);
  // SQLite refuses to close while statements exist. For the same reason a Close from inside a
  // visitor fails and leaves the database open.
  state_->idle.clear();
  if (sqlite3_close(state_->db)) return state_->lastError();
  state_->db = nullptr;
  return {};
}

Result<void> Connection::ExecScript(const std::string& script) {
  std::lock_guard lock(state_->mutex);
  TRY(state_->checkUsable());
  // Stops at the first failing statement; outside a transaction, those before it have already
  // taken effect.
  if (sqlite3_exec(state_->db, script.c_str(), nullptr, nullptr, nullptr)) {
    return state_->lastError();
  }
  return {};
}

Result<void> Connection::run(std::string_view sql, const Params& params, const Visitor& visit) {
  std::lock_guard lock(state_->mutex);
  Statement statement = TRY(state_->take(sql));
  // Runs on every way out, including a visitor's failure, and before the lock is released.
  Defer give_back([&] { state_->giveBack(sql, std::move(statement)); });
  TRY(state_->bind(statement.get(), params));
  // One Row serves the whole loop, so a visitor that wants to keep it must copy it, as Query does.
  for (Row row;;) {
    int outcome = sqlite3_step(statement.get());
    if (outcome == SQLITE_DONE) return {};
    if (outcome != SQLITE_ROW) return state_->lastError();
    State::load(statement.get(), row);
    TRY(visit(row));
  }
}

Result<Outcome> Connection::Exec(std::string_view sql, const Params& params) {
  // Held across both steps, so that no other thread's statement changes the counters before they
  // are read. Statements other than INSERT, UPDATE and DELETE leave the earlier change count
  // standing.
  std::lock_guard lock(state_->mutex);
  TRY(run(sql, params, [](const Row&) { return Result<void>(); }));
  return Outcome{sqlite3_changes64(state_->db), sqlite3_last_insert_rowid(state_->db)};
}

Result<std::vector<Row>> Connection::Query(std::string_view sql, const Params& params) {
  std::vector<Row> rows;
  TRY(run(sql, params, [&](const Row& row) {
    rows.push_back(row);
    return Result<void>();
  }));
  return rows;
}

Result<Row> Connection::QueryRow(std::string_view sql, const Params& params) {
  std::optional<Row> row = TRY(FindRow(sql, params));
  if (!row) return Fail(kErrNoRows);
  return *std::move(row);
}

// Runs to the end, where a statement with RETURNING commits and may still fail.
Result<std::optional<Row>> Connection::FindRow(std::string_view sql, const Params& params) {
  std::optional<Row> first;
  TRY(run(sql, params, [&](const Row& row) {
    if (!first) first = row;
    return Result<void>();
  }));
  return first;
}

Result<void> Connection::ForEach(const Context& ctx, std::string_view sql, const Params& params,
                                 const Visitor& visit) {
  return Hold(ctx, [&] {
    // Swapped under the lock, as the progress handler reads it. A ForEach inside a visitor puts
    // its own context in place and then restores the outer one.
    Defer restore([this, outer = std::exchange(state_->ctx, ctx)] { state_->ctx = outer; });
    return run(sql, params, visit);
  });
}

Result<void> Connection::Transaction(const std::function<Result<void>()>& body) {
  return Transaction(Context(), body);
}

Result<void> Connection::Hold(const Context& ctx, const std::function<Result<void>()>& body) {
  // Enter gives up only when ctx is done, so Check has an error to return.
  if (!state_->mutex.Enter(ctx)) return ctx.Check();
  std::lock_guard lock(state_->mutex, std::adopt_lock);
  // Work that is no longer wanted is not begun, even with the connection free.
  TRY(ctx.Check());
  return body();
}

Result<void> Connection::Transaction(const Context& ctx,
                                     const std::function<Result<void>()>& body) {
  return Hold(ctx, [&] { return transaction(ctx, body); });
}

Result<void> Connection::transaction(const Context& ctx,
                                     const std::function<Result<void>()>& body) {
  std::lock_guard lock(state_->mutex);
  bool nested = state_->transaction_depth > 0;
  // BEGIN IMMEDIATE claims the write lock now, so a busy database shows up before the body has run
  // and not halfway through.
  TRY(Exec(nested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE"));
  // Raised only after BEGIN has worked: checkUsable takes a positive depth without an open
  // transaction as a rollback by SQLite.
  ++state_->transaction_depth;
  Defer leave([&] { --state_->transaction_depth; });
  // Runs before the depth is lowered. ROLLBACK TO undoes the work but keeps the savepoint, hence
  // the RELEASE. An inner failure undoes only the inner work, and the outer body may carry on.
  Defer undo([&] { (void)ExecScript(nested ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK"); });
  TRY(body());
  // What commits was still wanted a moment before, so that its caller can still say so.
  TRY(ctx.Check());
  TRY(Exec(nested ? "RELEASE nested" : "COMMIT"));
  // Dismissed only now, so that a COMMIT that fails is still rolled back.
  undo.Dismiss();
  return {};
}

}  // namespace tovak::sqlite

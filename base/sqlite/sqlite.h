// SQLite, as one connection that any number of threads may share:
//
//   TRY(sql.Exec("UPDATE jobs SET state = ? WHERE id = ?", {"done", id}));
//   auto row = TRY(sql.QueryRow("SELECT name, tries FROM jobs WHERE id = ?", {id}));
//   Job job{row.Text(0), row.Int(1)};
//
// Statements are prepared once and kept, so there is no statement object to manage.

#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error/error.h"
#include "base/sync/context.h"
#include "base/time/time.h"

namespace tovak::sqlite {

inline constexpr ErrorKind kErrNoRows{"sql: no rows in result set"};
// The file is no database, or is damaged.
inline constexpr ErrorKind kErrCorrupt{"database disk image is malformed"};
// Another connection is in the way; the same call may succeed later.
inline constexpr ErrorKind kErrBusy{"database is locked"};

struct Blob {
  std::string_view bytes;
};

// The value for one "?". It borrows a text, unless given a temporary std::string.
class Param {
 public:
  using Value = std::variant<std::nullptr_t, int64_t, double, std::string_view, std::string, Blob>;

  // NOLINTBEGIN: arguments convert by themselves.
  Param(std::nullptr_t) {}
  Param(std::integral auto number) : value_(static_cast<int64_t>(number)) {}
  Param(double number) : value_(number) {}
  Param(const char* text) : value_(std::string_view(text)) {}
  Param(std::string_view text) : value_(text) {}
  Param(const std::string& text) : value_(std::string_view(text)) {}
  Param(std::string&& text) : value_(std::move(text)) {}
  Param(Blob blob) : value_(blob) {}
  // In UTC, in the form of CURRENT_TIMESTAMP followed by any fraction.
  Param(Time time);
  template <typename T>
  Param(const std::optional<T>& value) : Param(value ? Param(*value) : Param(nullptr)) {}
  // NOLINTEND

  const Value& value() const { return value_; }

 private:
  Value value_;
};

using Params = std::vector<Param>;

// "?,?,?", for an IN list.
std::string Placeholders(size_t count);

// For a database that only its owner may read, before it is opened: SQLite would create the file
// with mode 0644 less the umask. This creates it 0600 when it is missing, and narrows to 0600 a
// file and its -wal and -shm that an older build left wider. SQLite gives the side files it creates
// the mode of the database, so they follow. Fails when the file cannot be created; a file that
// cannot be narrowed is handed to `unchanged`, and the others are still seen to.
Result<void> MakePrivate(const std::string& path,
                         const std::function<void(const Error&)>& unchanged);

// A copy of one result row. Columns count from 0 and convert as SQLite's CAST does; NULL reads as
// empty, zero or false.
class Row {
 public:
  size_t size() const { return cells_.size(); }
  bool IsNull(size_t column) const { return cells_.at(column).null; }
  const std::string& Text(size_t column) const& { return cells_.at(column).text; }  // Or a blob.
  std::string Text(size_t column) && { return std::move(cells_.at(column).text); }
  int64_t Int(size_t column) const { return cells_.at(column).integer; }
  double Real(size_t column) const { return cells_.at(column).real; }
  bool Bool(size_t column) const { return Int(column) != 0; }
  // From SQLite's own form or RFC 3339, in UTC unless it has an offset. NULL is the zero time.
  Result<Time> Timestamp(size_t column) const;

 private:
  friend class Connection;
  struct Cell {
    bool null = true;
    int64_t integer = 0;
    double real = 0;
    std::string text;
  };
  std::vector<Cell> cells_;
};

struct Outcome {
  int64_t changes = 0;  // Rows inserted, updated or deleted.
  int64_t last_insert_id = 0;
};

// Each call has the connection to itself, a transaction for all of its length. Callbacks run under
// that lock; they may use the connection again. A call that takes a Context gives up waiting for
// the connection once that context is done, and returns its error; the others wait for as long as
// it takes.
class Connection {
 public:
  enum class Mode { kReadWrite, kReadOnly };
  using Visitor = std::function<Result<void>(const Row&)>;

  // Creates a missing file, unless read-only. ":memory:" is a private database without a file.
  static Result<std::unique_ptr<Connection>> Open(const std::string& path,
                                                  Mode mode = Mode::kReadWrite);
  ~Connection();
  // Waits for the call in progress. Later ones fail with "sql: database is closed".
  Result<void> Close();

  // Any number of statements, without parameters.
  Result<void> ExecScript(const std::string& script);

  // These take one statement.
  Result<Outcome> Exec(std::string_view sql, const Params& params = {});
  Result<std::vector<Row>> Query(std::string_view sql, const Params& params = {});
  // The first row, or kErrNoRows. The statement still runs to its end, so give a long one a LIMIT.
  Result<Row> QueryRow(std::string_view sql, const Params& params = {});
  // The first row, or none.
  Result<std::optional<Row>> FindRow(std::string_view sql, const Params& params = {});
  // For queries that may be long or large: holds one row at a time, and stops with the visitor's
  // error or, even in the middle of a scan, the context's.
  Result<void> ForEach(const Context& ctx, std::string_view sql, const Params& params,
                       const Visitor& visit);

  // Commits what `body` does if it succeeds, and otherwise undoes it and returns its error.
  // Transactions nest. TRY inside a lambda needs the return type spelled out:
  //
  //   sql.Transaction([&]() -> Result<void> { TRY(sql.Exec(...)); return {}; });
  Result<void> Transaction(const std::function<Result<void>()>& body);
  // Runs `body` as a transaction once the connection is free, unless `ctx` ends first: then
  // nothing is done. Once begun, the body runs to its end; if `ctx` has ended by then, it is
  // undone and the context's error returned. So a change that commits was wanted a moment
  // before, and its caller can still say that it was made.
  Result<void> Transaction(const Context& ctx, const std::function<Result<void>()>& body);
  // Has the connection to itself for `body`, without a transaction, unless `ctx` ends first: for a
  // few reads that must see one state, or a wait that must heed its context.
  Result<void> Hold(const Context& ctx, const std::function<Result<void>()>& body);

 private:
  struct State;
  Connection();
  Result<void> run(std::string_view sql, const Params& params, const Visitor& visit);
  Result<void> transaction(const Context& ctx, const std::function<Result<void>()>& body);

  std::unique_ptr<State> state_;
};

}  // namespace tovak::sqlite

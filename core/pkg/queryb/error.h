// The failures of an incomplete query.

#pragma once

#include <string_view>

#include "base/error/error.h"

namespace tovak::queryb {

// Each message also serves as the whole text when no table is known.
inline constexpr ErrorKind kErrMissingTable{"queryb: missing table"};
inline constexpr ErrorKind kErrMissingColumns{"queryb: missing columns"};
inline constexpr ErrorKind kErrMissingValues{"queryb: missing values"};

// With a table "users" the text becomes "queryb: missing columns for table users". The kind stays
// the same, so callers can test for it whatever the table.
inline Error ForTable(const ErrorKind& kind, std::string_view table) {
  if (table.empty()) return kind;
  return {kind, fmt::format("{} for table {}", kind.message, table)};
}

inline Error MissingTableError() { return kErrMissingTable; }
inline Error MissingColumnsError(std::string_view table) {
  return ForTable(kErrMissingColumns, table);
}
inline Error MissingValuesError(std::string_view table) {
  return ForTable(kErrMissingValues, table);
}

}  // namespace tovak::queryb

#pragma once

#include "base/sqlite/sqlite.h"

namespace tovak::db {

// Creates what is missing and migrates what an earlier build wrote. Rows are never touched.
Result<void> InitSchema(sqlite::Connection& sql);

}  // namespace tovak::db

#pragma once

#include "backend/pkg/logdb/pool.h"

namespace tovak::logdb {

Pool::Options WriterOptions();
Pool::Options ReaderOptions();

// Creates what the file lacks. Failures are logged, and what can still be done is.
void PrepareFile(Pool& writers);

}  // namespace tovak::logdb

#pragma once

#include <string>

#include "base/sync/guarded.h"
#include "base/sync/task_group.h"

namespace tovak::timecache {

struct Reading {
  Time time;
  std::string http_date;  // "Thu, 01 Jan 2026 00:00:00 GMT"
  std::string rfc3339;
};

// The time and its texts, renewed every second for as long as the cache lives.
class Cache {
 public:
  explicit Cache(Clock& source = SystemClock());

  Reading Get() const { return reading_.Get(); }

 private:
  Guarded<Reading> reading_;
  TaskGroup tasks_;
};

}  // namespace tovak::timecache

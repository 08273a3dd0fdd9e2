// A record as a JSON value, for keeping inside another record or in the saved wizard progress.

#pragma once

#include "base/json/json.h"

namespace tovak::tolvi {

// Unlike a request body, which lists a record's keys in the order of its field table, the value
// holds the keys of each of its objects, down to the innermost, in ascending byte order: so
// "MinCores" comes before "available".
template <typename T>
json::Value to_json_value(const T& record) {
  return json::Sorted(json::ToValue(record));
}

}  // namespace tovak::tolvi

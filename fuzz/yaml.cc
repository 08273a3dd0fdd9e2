// A configuration file that is read and written again loses nothing, and any text that an operator
// enters comes back from one as it was.

#include "base/yaml/yaml.h"

#include "fuzz/fuzz.h"

namespace tovak::fuzz {
namespace {

// In the JSON form, where NaN equals itself and 1.0 equals 1.
void requireRoundTrip(const json::Value& mapping) {
  const auto again = yaml::ParseMapping(yaml::Dump(mapping));
  Require(again && json::Dump(json::Normalized(*again)) == json::Dump(json::Normalized(mapping)));
}

// Values arrive as JSON, which cannot carry invalid UTF-8.
json::Value asPosted(const json::Value& value) { return json::Parse(json::Dump(value)).value(); }

}  // namespace

void Fuzz(std::string_view input) {
  requireRoundTrip(asPosted({{"key", input}}));
  if (const auto mapping = yaml::ParseMapping(input)) requireRoundTrip(asPosted(*mapping));
}

}  // namespace tovak::fuzz

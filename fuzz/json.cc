// What is read can be written, and reads back the same; the strict reader takes nothing that the
// lenient one refuses.

#include "base/json/json.h"

#include "fuzz/fuzz.h"

namespace tovak::fuzz {
namespace {

struct Inner {
  int32_t port = 0;
  std::optional<std::string> host;

  static constexpr auto kFields =
      json::Fields(json::Field("port", &Inner::port), json::Field("host", &Inner::host));
};

struct Record {
  std::string name;
  bool on = false;
  int64_t count = 0;
  uint64_t size = 0;
  double ratio = 0;
  Time at;
  std::vector<Inner> list;
  std::map<std::string, std::optional<Inner>> map;
  json::Value any;

  static constexpr auto kFields =
      json::Fields(json::Field("name", &Record::name), json::Field("on", &Record::on),
                   json::Field("count", &Record::count), json::Field("size", &Record::size),
                   json::Field("ratio", &Record::ratio), json::Field("at", &Record::at),
                   json::Field("list", &Record::list).NullIfEmpty(),
                   json::Field("map", &Record::map).OmitEmpty(), json::Field("any", &Record::any));
};

}  // namespace

void Fuzz(std::string_view input) {
  if (const auto value = json::Parse(input)) {
    const auto again = json::Parse(json::Dump(*value, {.indent = 2}));
    Require(again && json::Normalized(*again) == json::Normalized(*value));
    json::ToText(*value);
  }

  const auto record = json::ReadFirst<Record>(input);
  if (record) Require(json::Read<Record>(json::Write(*record)).has_value());
  Require(record || !json::ReadStrict<Record>(input));
}

}  // namespace tovak::fuzz

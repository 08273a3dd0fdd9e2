/*
 * Holds reading and writing to exact texts and error messages, using two records whose tables
 * between them set every field option.
 */
#include "base/json/json.h"

#include "base/testing/testing.h"

namespace tovak::json {
namespace {

using test::ErrorOf;
using test::Must;

enum class Mode { kAuto, kManual };
// Found by argument-dependent lookup, so it has to stay in Mode's namespace; the argument only
// picks the overload.
constexpr auto JsonNames(Mode) {
  return Names<Mode>({{Mode::kAuto, "auto"}, {Mode::kManual, "manual"}});
}

struct Host {
  std::string name;
  uint16_t port = 22;
  std::optional<Mode> mode;
  std::vector<Host> peers;
  std::map<std::string, double> weights;
  Time seen;
  Value extra;

  // The order counts: it is the order of the output and gives each field its position in the array
  // form. Only name is required, and mode lacks OmitEmpty, so an unset one is written as null.
  static constexpr auto kFields =
      Fields(Field("name", &Host::name), Field("port", &Host::port).Defaulted(),
             Field("mode", &Host::mode).Defaulted(),
             Field("peers", &Host::peers).Defaulted().NullIfEmpty().NullAsEmpty(),
             Field("weights", &Host::weights).Defaulted().OmitEmpty(),
             Field("seen", &Host::seen).Defaulted().OmitEmpty(),
             Field("extra", &Host::extra).Defaulted().OmitEmpty());
};

struct Tagged {
  int id = 0;
  Host host;
  std::map<std::string, Value> rest;

  static constexpr auto kFields =
      Fields(Field("id", &Tagged::id), Field("", &Tagged::host).Inline(),
             Field("", &Tagged::rest).CatchAll());
};

TEST(Json, WritesInFieldOrder) {
  // The byte \xff is not valid UTF-8 and comes out as U+FFFD; the weights come out sorted, and the
  // empty seen and extra are left out.
  Host host{.name = "a\n\xff", .weights = {{"z", 8080}, {"b", 0.5}}};
  EXPECT_EQ(Write(host), R"({"name":"a\n)"
                         "\uFFFD"
                         R"(","port":22,"mode":null,"peers":null,"weights":{"b":0.5,"z":8080}})");
  EXPECT_EQ(Dump(Must(Parse(R"({"a":[1],"b":{}})")), {.indent = 2}),
            "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");
}

TEST(Json, InlineAndCatchAllRoundTrip) {
  // No field is called other, so it goes to rest and is written last; the absent weights, seen and
  // extra stay empty and are dropped again.
  const char* text = R"({"id":1,"name":"n","port":2,"mode":"manual","peers":null,"other":[true]})";
  EXPECT_EQ(Write(Must(ReadStrict<Tagged>(text))), text);
}

TEST(Json, LenientReadingDecodesOverARecord) {
  Host host{.name = "old", .port = 1, .mode = Mode::kAuto, .peers = {{}}, .weights = {{"a", 1}}};
  // Null leaves name alone but empties peers, PORT finds port, and weights keeps a while gaining
  // b.
  ASSERT_OK(ReadInto(R"({"name":null,"PORT":2,"peers":null,"weights":{"b":2},"x":{}})", host));
  EXPECT_EQ(Write(host),
            R"({"name":"old","port":2,"mode":"auto","peers":null,"weights":{"a":1,"b":2}})");

  EXPECT_EQ(ErrorOf(Read<Host>(R"({"port":"2"})")),
            "field port: invalid type: string, expected an integer");
  EXPECT_EQ(ErrorOf(Read<Host>("{}\n x")), "invalid JSON at line 2 column 2");
  EXPECT_OK(ReadFirst<Host>("{} x"));
  // Blank text counts as empty, whereas a value begun and cut off is a different error.
  EXPECT_TRUE(ReadFirst<Host>(" ").error().Is(kErrEmpty));
  EXPECT_FALSE(ReadFirst<Host>("{").error().Is(kErrEmpty));
}

TEST(Json, StrictReading) {
  // This depth must pass under an unknown key, whose value is not kept, yet fail in extra, which
  // would have to hold it.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::pair<std::string, std::string> kCases[] = {
      {R"({"name":"a","peers":null,"mode":null})", "no error"},
      {R"({"name":"a","unknown":)" + deep + "}", "no error"},
      {R"(["a",1])", "no error"},
      {R"([])", "invalid length 0, expected 7 elements"},
      {R"({"Name":"a"})", "missing field `name`"},
      {R"({"name":"a","name":"a"})", "duplicate field `name`"},
      {R"({"name":null})", "field name: invalid type: null, expected a string"},
      {R"(["a",65536])", "field port: 65536 is not within 0 and 65535"},
      {R"(["a",-1])", "field port: -1 is not within 0 and 65535"},
      {R"(["a",5.0])", "field port: invalid type: number, expected an integer"},
      {R"(["a",1,"Auto"])", R"(field mode: unknown variant "Auto")"},
      {R"({"name":"a","extra":)" + deep + "}", "field extra: nesting too deep"},
  };
  for (const auto& [text, error] : kCases) {
    EXPECT_EQ(ErrorOf(ReadStrict<Host>(text)), error) << text.substr(0, 60);
  }
}

TEST(Json, DefaultTextForm) {
  // 1e6 is a floating-point number and prints as 1e+06, the second a replaces the first, and the
  // keys come out sorted.
  EXPECT_EQ(ToText(Must(Parse(R"({"b":[1e6,null,"x"],"a":1,"a":true})"))),
            "map[a:true b:[1e+06 <nil> x]]");
}

}  // namespace
}  // namespace tovak::json

#include "base/time/time.h"

#include "base/testing/testing.h"

namespace tovak {
namespace {

using test::Must;

TEST(Duration, TextRoundTrips) {
  const std::pair<Duration, const char*> kCases[] = {
      {0s, "0s"},
      {1500ns, "1.5µs"},
      {100ms, "100ms"},
      {10s, "10s"},
      {-90s, "-1m30s"},
      {2h, "2h0m0s"},
      {Duration::min(), "-2562047h47m16.854775808s"}};
  for (auto [duration, text] : kCases) {
    EXPECT_EQ(fmt::format("{}", duration), text);
    EXPECT_EQ(Must(ParseDuration(text)), duration);
  }
  EXPECT_EQ(Must(ParseDuration(".5h")), 30min);
  for (const char* bad : {"", "5", "s", "1d", "1 s", ".s", "3000000h"}) {
    EXPECT_FALSE(ParseDuration(bad).has_value()) << bad;
  }
}

TEST(Time, Rfc3339) {
  EXPECT_EQ(Time().Rfc3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Must(Time::Parse("0001-01-01T00:00:00Z")).IsZero());
  EXPECT_EQ(Must(Time::Parse("2026-03-01T01:00:00.250+02:00")).Rfc3339Nano(),
            "2026-02-28T23:00:00.25Z");
  for (const char* bad : {"", "2026-03-01", "2026-02-30T00:00:00Z", "2026-03-01T00:00:00"}) {
    EXPECT_FALSE(Time::Parse(bad).has_value()) << bad;
  }
}

TEST(Time, ArithmeticSaturates) {
  EXPECT_EQ(Time::Unix(0) - Time(), Duration::max());
  EXPECT_EQ(Time::UnixMilli(-1) + 1ms, Time::Unix(0));
}

TEST(Zone, KnowsDaylightSavingAndRefusesPaths) {
  Zone oslo = Must(Zone::Load("Europe/Oslo"));
  Time noon = oslo.ToTime({.year = 2026, .month = 7, .day = 5, .hour = 12});
  EXPECT_EQ(oslo.Rfc3339(noon), "2026-07-05T12:00:00+02:00");
  EXPECT_EQ(oslo.ToCivil(noon).weekday, 0);
  for (const char* bad : {"/etc/localtime", "../zoneinfo/UTC", "Europe", "Nowhere"}) {
    EXPECT_FALSE(Zone::Load(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tovak

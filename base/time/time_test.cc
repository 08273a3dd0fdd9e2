#include "base/time/time.h"

#include <random>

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

// UTC is worked out without the zone library, which still serves strftime's patterns: the two must
// agree on every time, to the year 30 million, and on every text of RFC 3339's shape.
TEST(Time, UtcAgreesWithTheZoneLibrary) {
  const Zone utc = Zone::Utc();
  auto agree = [&](Time time) {
    EXPECT_EQ(time.Rfc3339Nano(), utc.Format("%E4Y-%m-%dT%H:%M:%E*SZ", time));
    EXPECT_EQ(time.Rfc3339(), utc.Rfc3339(time));
    if (std::abs(time.unix_seconds()) > 60'000'000'000'000'000) return;  // Years beyond an int.
    const Civil at = utc.ToCivil(time);
    EXPECT_EQ(fmt::format("{} {:02} {:02} {:02} {:02} {:02} {} {}", at.year, at.month, at.day,
                          at.hour, at.minute, at.second, at.weekday, at.utc_offset),
              utc.Format("%Y %m %d %H %M %S %w 0", time));
    EXPECT_EQ(utc.ToTime(at), Time::Unix(time.unix_seconds()));
  };
  for (int64_t seconds : {int64_t{0}, int64_t{-1}, int64_t{951'782'400}, int64_t{4'107'542'399},
                          int64_t{-62'135'596'801}, int64_t{-1'000'000'000'000'000'000},
                          int64_t{1'000'000'000'000'000'000}}) {
    agree(Time::Unix(seconds, 999'999'999));
    agree(Time::Unix(seconds));
  }
  agree(Time());

  std::mt19937_64 random(20261229);
  auto below = [&](int64_t bound) { return static_cast<int64_t>(random() % bound); };
  for (int i = 0; i < 20'000; ++i) {
    const int64_t span = i % 2 ? 2'000'000'000'000'000'000 : 20'000'000'000;
    agree(Time::Unix(below(span) - span / 2, i % 3 ? below(1'000'000'000) : 0));
  }
  // Fields at and beyond their ends, fractions of any length, and every kind of offset.
  auto digits = [&](int64_t bound, int width) {
    return fmt::format("{:0{}}", below(bound), width);
  };
  for (int i = 0; i < 20'000; ++i) {
    std::string text = fmt::format("{}-{}-{}T{}:{}:{}", digits(10'000, 4), digits(14, 2),
                                   digits(33, 2), digits(26, 2), digits(62, 2), digits(62, 2));
    if (const int64_t length = below(22); length > 11) {
      text += '.';
      for (int64_t k = 11; k < length; ++k) text += digits(10, 1);
    }
    text += below(3) ? fmt::format("{}{}:{}", "+-"[below(2)], digits(26, 2), digits(62, 2)) : "Z";
    const auto ours = Time::Parse(text);
    const auto theirs = utc.Parse("%Y-%m-%dT%H:%M:%E*S%Ez", text);
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
    if (ours) EXPECT_EQ(*ours, *theirs) << text;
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

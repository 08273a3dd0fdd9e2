/*
 * Checks the text forms, arithmetic and zones of base/time against fixed examples and against the
 * zone library. The UTC code and the TZ rules are compared with that library over many times, both
 * as text and as wall clocks read back, so a mistake in one side shows as a disagreement. The
 * random cases come from a fixed seed, so a failure repeats. The zone tests need a zone database
 * on the machine.
 */
#include "base/time/time.h"

#include <random>

#include "base/testing/testing.h"

namespace tovak {
namespace {

using test::Must;

TEST(Duration, TextRoundTrips) {
  // The last case is the one whose magnitude exceeds the largest Duration; it fails if either
  // direction handles the sign after the magnitude.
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
  // Stands apart from the table because it would be written back as "30m0s".
  EXPECT_EQ(Must(ParseDuration(".5h")), 30min);
  // In turn: nothing at all, no unit, no digits, an unknown unit, a space that joins the unit, a
  // point without digits, and 1.08 * 10^19 nanoseconds, more than a Duration holds.
  for (const char* bad : {"", "5", "s", "1d", "1 s", ".s", "3000000h"}) {
    EXPECT_FALSE(ParseDuration(bad).has_value()) << bad;
  }
}

TEST(Time, Rfc3339) {
  EXPECT_EQ(Time().Rfc3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Must(Time::Parse("0001-01-01T00:00:00Z")).IsZero());
  // Taking off the two hours crosses midnight and the end of a month, and the fraction loses its
  // last zero.
  EXPECT_EQ(Must(Time::Parse("2026-03-01T01:00:00.250+02:00")).Rfc3339Nano(),
            "2026-02-28T23:00:00.25Z");
  // The third has the right shape but no such day; the last lacks "Z" or an offset.
  for (const char* bad : {"", "2026-03-01", "2026-02-30T00:00:00Z", "2026-03-01T00:00:00"}) {
    EXPECT_FALSE(Time::Parse(bad).has_value()) << bad;
  }
}

// UTC is worked out without the zone library, which still serves strftime's patterns: the two must
// agree on every time, to the year 30 million, and on every text of RFC 3339's shape.
TEST(Time, UtcAgreesWithTheZoneLibrary) {
  const Zone utc = Zone::Utc();
  // Compares both text forms, then the fields one by one, then the way back from fields to time.
  auto agree = [&](Time time) {
    EXPECT_EQ(time.Rfc3339Nano(), utc.Format("%E4Y-%m-%dT%H:%M:%E*SZ", time));
    EXPECT_EQ(time.Rfc3339(), utc.Rfc3339(time));
    if (std::abs(time.unix_seconds()) > 60'000'000'000'000'000) return;  // Years beyond an int.
    const Civil at = utc.ToCivil(time);
    // The pattern ends in a plain 0, which stands against utc_offset: UTC must leave it at zero.
    EXPECT_EQ(fmt::format("{} {:02} {:02} {:02} {:02} {:02} {} {}", at.year, at.month, at.day,
                          at.hour, at.minute, at.second, at.weekday, at.utc_offset),
              utc.Format("%Y %m %d %H %M %S %w 0", time));
    // A Civil has no fraction, so the way back is compared with the whole second.
    EXPECT_EQ(utc.ToTime(at), Time::Unix(time.unix_seconds()));
  };
  // Includes the second before 1970, the second before the zero time, and two values past the
  // limit of Time::Unix, which are clamped to its ends.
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
    // Even turns stay within about 317 years of 1970; odd ones range far wider, and those beyond
    // the limit land on its ends. Each third turn has no fraction, so that its absence is checked
    // too.
    const int64_t span = i % 2 ? 2'000'000'000'000'000'000 : 20'000'000'000;
    agree(Time::Unix(below(span) - span / 2, i % 3 ? below(1'000'000'000) : 0));
  }
  // Fields at and beyond their ends, fractions of any length, and every kind of offset.
  auto digits = [&](int64_t bound, int width) {
    // Padded with zeros to the width, so the shape stays right and only the value can be wrong.
    return fmt::format("{:0{}}", below(bound), width);
  };
  for (int i = 0; i < 20'000; ++i) {
    // Months run from 0 to 13, days to 32, hours to 25, minutes and seconds to 61, so each field
    // is at times out of range, and second 60 turns up as well.
    std::string text = fmt::format("{}-{}-{}T{}:{}:{}", digits(10'000, 4), digits(14, 2),
                                   digits(33, 2), digits(26, 2), digits(62, 2), digits(62, 2));
    // Lengths 12 to 21 give a fraction of one to ten digits, the tenth being finer than a
    // nanosecond; the other twelve draws give none.
    if (const int64_t length = below(22); length > 11) {
      text += '.';
      for (int64_t k = 11; k < length; ++k) text += digits(10, 1);
    }
    text += below(3) ? fmt::format("{}{}:{}", "+-"[below(2)], digits(26, 2), digits(62, 2)) : "Z";
    const auto ours = Time::Parse(text);
    const auto theirs = utc.Parse("%Y-%m-%dT%H:%M:%E*S%Ez", text);
    // Both must accept or both refuse; only then can the values be read and compared.
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
    if (ours) EXPECT_EQ(*ours, *theirs) << text;
  }
}

TEST(Time, ArithmeticSaturates) {
  // The zero time is some 6.2 * 10^19 nanoseconds before 1970, beyond the 9.2 * 10^18 that a
  // Duration holds.
  EXPECT_EQ(Time::Unix(0) - Time(), Duration::max());
  // One millisecond before 1970 is kept as second -1 and 999'000'000 nanoseconds, so the sum must
  // carry into the second.
  EXPECT_EQ(Time::UnixMilli(-1) + 1ms, Time::Unix(0));
}

TEST(Zone, KnowsDaylightSavingAndRefusesPaths) {
  Zone oslo = Must(Zone::Load("Europe/Oslo"));
  Time noon = oslo.ToTime({.year = 2026, .month = 7, .day = 5, .hour = 12});
  EXPECT_EQ(oslo.Rfc3339(noon), "2026-07-05T12:00:00+02:00");
  EXPECT_EQ(oslo.ToCivil(noon).weekday, 0);
  // The first is refused for its leading slash and the second for its dots; the other two have
  // allowed characters but name no zone that loads.
  for (const char* bad : {"/etc/localtime", "../zoneinfo/UTC", "Europe", "Nowhere"}) {
    EXPECT_FALSE(Zone::Load(bad).has_value()) << bad;
  }
}

// Rules that the zone database's own zones follow today: the two must agree over four years, in
// offsets and names and in reading wall clocks back. Each change is found to the second, and the
// wall clocks around it, those that the change skips or repeats too, are read by both.
TEST(Zone, ReadsATzRuleAsItsZoneDoes) {
  // Two changes a year make 8 in four years. In the southern zones daylight time runs over the new
  // year, so its start comes later in the year than its end. Lord Howe shifts by half an hour
  // only, and Dublin's rule has its "daylight" time in winter, an hour behind standard.
  const struct {
    const char *name, *rule;
    int changes;
  } kCases[] = {
      {"America/New_York", "EST5EDT,M3.2.0,M11.1.0", 8},
      {"Europe/Oslo", "CET-1CEST,M3.5.0,M10.5.0/3", 8},
      {"Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3", 8},
      {"Pacific/Auckland", "NZST-12NZDT,M9.5.0,M4.1.0/3", 8},
      {"Australia/Lord_Howe", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 8},
      {"Europe/Dublin", "IST-1GMT0,M10.5.0,M3.5.0/1", 8},
      {"Asia/Kolkata", "IST-5:30", 0},
      {"America/Sao_Paulo", "<-03>3", 0},
  };
  const std::string kPattern = "%Y-%m-%d %H:%M:%S";
  // A change is noticed by different offsets at the two ends of a step, so two changes must not
  // fall within one; here they are months apart.
  constexpr int64_t kStep = 6 * 3600;
  for (const auto& [name, rule, changes] : kCases) {
    const Zone theirs = Must(Zone::Load(name)), ours = Zone::FromTz(rule);
    auto offset = [&](int64_t at) { return theirs.ToCivil(Time::Unix(at)).utc_offset; };
    auto agree = [&](int64_t at) {
      const Time time = Time::Unix(at, 5);
      ASSERT_EQ(ours.Format("%F %T %z %Z", time), theirs.Format("%F %T %z %Z", time)) << rule;
    };
    // A wall clock, in seconds since 1970 on it, which may be one that a change skips or repeats.
    auto readBack = [&](int64_t wall) {
      // Going through UTC only splits the count into fields; no zone has a say yet in what the
      // wall clock means.
      const Civil civil = Zone::Utc().ToCivil(Time::Unix(wall));
      ASSERT_EQ(ours.ToTime(civil), theirs.ToTime(civil)) << rule << " " << wall;
      const std::string text = Zone::Utc().Format(kPattern, Time::Unix(wall));
      ASSERT_EQ(ours.Parse(kPattern, text), theirs.Parse(kPattern, text)) << rule << " " << text;
    };
    int found = 0;
    for (int64_t at = Time::Parse("2024-01-01T00:00:00Z")->unix_seconds();
         at < Time::Parse("2028-01-01T00:00:00Z")->unix_seconds(); at += kStep) {
      agree(at);
      readBack(at + offset(at));
      const int before = offset(at);
      if (offset(at + kStep) == before) continue;
      int64_t last = at, first = at + kStep;  // The last second on the old clock, the first after.
      // `last` stays on the old offset and `first` off it, while the gap halves from 21'600
      // seconds to 1 in at most 15 turns.
      while (first - last > 1) {
        const int64_t middle = last + (first - last) / 2;
        (offset(middle) == before ? last : first) = middle;
      }
      ++found;
      agree(last);
      agree(first);
      // The old clock shows first + before at the change. Wall clocks that are skipped come just
      // after it and repeated ones just before, so two hours either way, by quarters of an hour,
      // cover both.
      for (int64_t wall = first + before - 7200; wall <= first + before + 7200; wall += 900) {
        readBack(wall);
      }
      // An ASSERT inside a lambda leaves only the lambda, so the test must ask here whether one
      // failed.
      ASSERT_FALSE(HasFatalFailure());
    }
    // Asked again because steps without a change go on to the next before they reach the check
    // above.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(found, changes) << rule;
    // The offset in the text decides, whatever the rule says: 12:00 at +02:00 is 10:00 UTC for
    // each of these zones.
    EXPECT_EQ(ours.Parse(kPattern + "%Ez", "2026-07-05 12:00:00+02:00"),
              Time::Parse("2026-07-05T10:00:00Z"));
  }
}

TEST(Zone, ReadsEveryFormOfTzAndTakesAnyOtherAsUtc) {
  // Each `local` ends in the zone's name, so a refused text shows as UTC by name as well as by
  // offset. "XXX+5:00:30" is 5 hours and 30 seconds behind, though %Ez writes only "-05:00". In
  // "0/0,J365/25" the end, 25:00 on 31 December by the daylight clock, is the very moment of the
  // next start, midnight by the standard clock, so no standard time is left between.
  const struct {
    const char *tz, *at, *local;
  } kCases[] = {
      {"XXX5", "2026-07-05T12:00:00Z", "2026-07-05T07:00:00-05:00 XXX"},
      {"<-05>5", "2026-01-05T12:00:00Z", "2026-01-05T07:00:00-05:00 -05"},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-07-05T12:00:00Z", "2026-07-05T08:00:00-04:00 EDT"},
      {"<+0530>-5:30", "2026-01-05T12:00:00Z", "2026-01-05T17:30:00+05:30 +0530"},
      {"XXX+5:00:30", "2026-01-05T12:00:30Z", "2026-01-05T07:00:00-05:00 XXX"},
      {"EST05", "2026-01-05T12:00:00Z", "2026-01-05T07:00:00-05:00 EST"},
      // Daylight time without dates follows the C library's.
      {"XXX5YYY", "2026-03-08T06:59:59Z", "2026-03-08T01:59:59-05:00 XXX"},
      {"XXX5YYY", "2026-03-08T07:00:00Z", "2026-03-08T03:00:00-04:00 YYY"},
      {"XXX5YYY3", "2026-07-05T12:00:00Z", "2026-07-05T09:00:00-03:00 YYY"},
      // Day 60 in 1-365 never counts 29 February; day 59 in 0-365 does.
      {"AAA0BBB,J60/0,J61/0", "2024-02-29T12:00:00Z", "2024-02-29T12:00:00+00:00 AAA"},
      {"AAA0BBB,J60/0,J61/0", "2024-03-01T12:00:00Z", "2024-03-01T13:00:00+01:00 BBB"},
      {"AAA0BBB,59/0,60/0", "2024-02-29T12:00:00Z", "2024-02-29T13:00:00+01:00 BBB"},
      {"AAA0BBB,59/0,60/0", "2025-02-28T12:00:00Z", "2025-02-28T12:00:00+00:00 AAA"},
      {"AAA0BBB,59/0,60/0", "2025-03-01T12:00:00Z", "2025-03-01T13:00:00+01:00 BBB"},
      // A change before the day begins, and daylight time all year through a change past its end.
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "2026-03-29T00:59:59Z", "2026-03-28T21:59:59-03:00 -03"},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", "2026-03-29T01:00:00Z", "2026-03-28T23:00:00-02:00 -02"},
      {"EST5EDT4,0/0,J365/25", "2026-01-05T12:00:00Z", "2026-01-05T08:00:00-04:00 EDT"},
      {"EST5EDT4,0/0,J365/25", "2026-12-31T12:00:00Z", "2026-12-31T08:00:00-04:00 EDT"},
      // A zone's name or file, with or without the colon, and a colon before anything else.
      {"America/New_York", "2026-07-05T12:00:00Z", "2026-07-05T08:00:00-04:00 EDT"},
      {":America/New_York", "2026-07-05T12:00:00Z", "2026-07-05T08:00:00-04:00 EDT"},
      {"/usr/share/zoneinfo/Asia/Tokyo", "2026-07-05T12:00:00Z", "2026-07-05T21:00:00+09:00 JST"},
      {":XXX5", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"Nowhere", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"XX5", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"XXX", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"<-05", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"XXX25", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"XXX5:60", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"EST5EDT,M3.2.0", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"EST5EDT,M13.2.0,M11.1.0", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"EST5EDT,M3.2.0,M11.1.0/168", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"EST5EDT,M3.2.0,M11.1.0 ", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"EST5EDT,", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
      {"EST5EDT4,", "2026-07-05T12:00:00Z", "2026-07-05T12:00:00+00:00 UTC"},
  };
  for (const auto& [tz, at, local] : kCases) {
    EXPECT_EQ(Zone::FromTz(tz).Format("%Y-%m-%dT%H:%M:%S%Ez %Z", *Time::Parse(at)), local) << tz;
  }
}

}  // namespace
}  // namespace tovak

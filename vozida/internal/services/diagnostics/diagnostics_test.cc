#include "base/archive/gzip.h"
#include "base/archive/testing/builder.h"
#include "base/testing/testing.h"
#include "base/text/regex.h"
#include "base/text/text.h"
#include "vozida/internal/services/diagnostics/reports.h"

namespace tovak::vozida::diagnostics {
namespace {

using test::Must;
using testing::HasSubstr;

std::map<std::string, std::string> generate(GenerateOptions options) {
  if (!options.upgrade_in_flight) options.upgrade_in_flight = [](const Context&) { return true; };
  std::string zip;
  Must(Generate({}, {.write = archive::StringSink(zip)}, options));
  return test::Unzip(zip);
}

TEST(RedactorTest, ReplacesEachKindOfSecret) {
  const text::Regex fingerprint("<redacted:sha256=[0-9a-f]{6}>");
  const struct {
    const char *text, *expected;
    int count;
  } cases[] = {
      {"db.Password_old = hunter2, next", "db.Password_old = #, next", 1},
      {R"({"id_token":"eyJa.b.c"})", R"({"id_token":"#"})", 1},
      {"token: Bearer abc==", "token: # #", 2},
      {"xeyJa.b.c tokens are fine", "xeyJa.b.c tokens are fine", 0},
      {"secret=\xff\xfezz", "secret=#", 1},
      {"https://me@corp:p@ss@proxy:3128/a@b", "https://me@corp:#@proxy:3128/a@b", 1},
      {"http://me:eyJa.b.c@host http://host:80/a@b", "http://me:#@host http://host:80/a@b", 1},
      {"a -----BEGIN PRIVATE KEY-----\nx\n-----END EC PRIVATE KEY----- b",
       "a <redacted:private-key> b", 1},
  };
  for (const auto& [text, expected, count] : cases) {
    Redactor redactor;
    EXPECT_EQ(fingerprint.ReplaceAll(redactor.Text(text), [](const auto&) { return "#"; }),
              expected);
    EXPECT_EQ(redactor.Count(), count) << text;
  }
  EXPECT_EQ(Redactor().Text("token=abc"), "token=<redacted:sha256=ba7816>");
}

TEST(BundleTest, CapsLogsAndReportsWhatItCannotRead) {
  test::TempDir dir;
  dir.Write("logs/exact", "1234\n\n789\n");
  dir.Write("logs/over", "1234\n67890\n");
  dir.Write("logs/z/exact.gz", archive::Gzip("1234567890"));
  dir.Write("logs/z/over.gz", archive::Gzip("1234567890x"));
  dir.Write("logs/z/cut.gz", archive::Gzip("12345").substr(0, 19));
  dir.Write("logs/z/bad.gz", "not compressed");
  auto pages =
      generate({.root = dir.path(), .log_dirs = {dir / "logs", dir / "gone"}, .max_log_bytes = 10});
  EXPECT_EQ(pages["logs/exact"], "1234\n\n789\n");
  EXPECT_EQ(pages["logs/over"],
            "[bundle] this log exceeded 10 B and was truncated; the tail is kept\n67890\n");
  EXPECT_EQ(pages["logs/z/exact"], "1234567890");
  EXPECT_EQ(pages["logs/z/over"],
            "1234567890\n[bundle] this log expanded past 10 B and was cut off here\n");
  EXPECT_EQ(pages["logs/z/cut"],
            "12345\n[bundle] reading this log failed part-way through: unexpected EOF\n");
  EXPECT_THAT(pages["logs/z/bad.READ-ERROR.txt"], HasSubstr("invalid header"));
  EXPECT_THAT(pages["logs/gone/READ-ERROR.txt"], HasSubstr("no such file"));
}

TEST(BundleTest, RecordsHowEachCommandEnded) {
  auto pages = generate({.sections = {{"s",
                                       "Title",
                                       {{"exits", {"sh", "-c", "echo o; echo e >&2; exit 3"}},
                                        {"missing", {"no-such-program"}},
                                        {"guarded", {"true"}, true}}}},
                         .skip_usage = true});
  EXPECT_THAT(pages["s.md"],
              HasSubstr("> Exit code `3`\n\n```\no\n```\n\nstderr:\n\n```\ne\n```\n"));
  EXPECT_THAT(pages["SUMMARY.md"],
              HasSubstr("failed to run | 1 |\n| Commands deliberately skipped | 1 |"));
  EXPECT_THAT(pages["manifest.json"], HasSubstr("\\u003e\\u00262"));

  pages = generate({.sections = {{"s", "Title", {{"hangs", {"sleep", "600"}}}}},
                    .skip_usage = true,
                    .command_timeout = 200ms});
  EXPECT_THAT(pages["s.md"], HasSubstr("**Could not run** — timed out after 200ms"));
}

TEST(BundleTest, AStubBundleRunsNothingAndReadsOnlyTheStubsFiles) {
  test::TempDir stub;
  const std::string root = os::Join(stub.path(), os::Join("/", DefaultRoot()));
  Must(os::MkdirAll(root + "/logs"));
  Must(os::WriteFile(root + "/logs/a.log", "of the stub", 0600));
  std::vector<std::string> asked;
  auto options =
      StubGenerateOptions(stub.path(), [&](const Context&, std::vector<std::string> argv) {
        asked.push_back(text::Join(argv, " "));
        return os::Output{.out = "(stub)"};
      });
  EXPECT_EQ(options.root, root);
  EXPECT_THAT(options.log_dirs, testing::ElementsAre(root + "/logs", stub / "var/log"));
  const auto pages = generate(options);
  EXPECT_THAT(asked, testing::Contains("ls -lh " + root + "/software"));
  EXPECT_THAT(asked, testing::Contains("df -h"));
  EXPECT_EQ(pages.at("logs/a.log"), "of the stub");
  EXPECT_THAT(pages.at("storage.md"), HasSubstr("(stub)"));
  EXPECT_THAT(pages.at("SUMMARY.md"), HasSubstr("failed to run | 0 |"));
}

TEST(BundleTest, DoesNotFollowADirectoryThatBecomesALinkDuringTheWalk) {
  test::TempDir dir;
  dir.Write("logs/app/first", "plain");
  dir.Write("logs/app/shadow", "decoy");
  dir.Write("etc/shadow", "hidden");
  std::string zip;
  auto swap_once_copying = [&]() -> Result<void> {
    if (!zip.contains("logs/app/first") || os::Exists(dir / "moved")) return {};
    TRY(os::Rename(dir / "logs/app", dir / "moved"));
    return os::Symlink(dir / "etc", dir / "logs/app");
  };
  Must(Generate({}, {.write = archive::StringSink(zip), .flush = swap_once_copying},
                {.log_dirs = {dir / "logs"},
                 .skip_usage = true,
                 .upgrade_in_flight = [](const Context&) { return true; }}));
  auto pages = test::Unzip(zip);
  EXPECT_FALSE(pages.contains("logs/app/shadow"));
  EXPECT_THAT(pages["logs/app/shadow.READ-ERROR.txt"], HasSubstr("is a symbolic link"));
}

TEST(BundleTest, BoundsWhatOutgrowsItsPlace) {
  // Files of /proc give their size as 0.
  auto pages = generate({.sections = {{"s", "Title", {{"floods", {"seq", "700000"}}}}},
                         .log_dirs = {"/proc/version"},
                         .skip_usage = true,
                         .max_log_bytes = 2,
                         .command_timeout = 10min});
  EXPECT_EQ(pages["logs/version"], "Linu\n[bundle] this log kept growing and was cut off here\n");
  EXPECT_TRUE(pages["s.md"].ends_with("[bundle] this output was cut off here\n```\n\n"));
}

TEST(BundleTest, IsCompleteAfterAFaultInTheCollector) {
  auto pages = generate(
      {.upgrade_in_flight = [](const Context&) -> bool { throw std::runtime_error("boom"); }});
  EXPECT_THAT(pages["collection-error.md"], HasSubstr("boom"));
}

TEST(UsageTest, RollsUpAndFoldsSmallDirectories) {
  test::TempDir dir;
  dir.Write("a/b/x", std::string(1536, 'x'));
  dir.Write("a/y", "12");
  dir.Write("kept/z", "1");
  dir.Write("small/z", "123");
  const Usage usage = Must(WalkUsage({}, dir.path(), 1));
  EXPECT_EQ(usage.largest_files.size(), 1u);
  EXPECT_THAT(RenderStorage(usage, {dir / "kept"}, 1536),
              HasSubstr("\n  1.5 KiB         2 files  a\n"
                        "    1.5 KiB         1 files  b\n"
                        "  1 B             1 files  kept\n"
                        "  3 B        1 other entries below threshold\n```"));
  const Usage capped = Must(WalkUsage({}, dir.path(), 1, 2));
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.tree.total.bytes, 1538);
}

TEST(UsageTest, StopsInATreeWithoutBottom) {
  test::TempDir dir;
  dir.Write(text::Repeat("d/", 100) + "file", "x");
  EXPECT_THAT(Must(WalkUsage({}, dir.path())).errors,
              testing::ElementsAre(testing::EndsWith("/d: nested too deeply")));
}

TEST(NamesTest, SizesAndFileNames) {
  EXPECT_EQ(HumanBytes(1'048'575), "1024.0 KiB");
  EXPECT_EQ(HumanBytes(1'048'576), "1.0 MiB");
  EXPECT_EQ(BundleFilename("my \"box!", Time::Unix(0)),
            "tovak-debug-my-box-1970-01-01T000000Z.zip");
  EXPECT_EQ(BundleFilename("!", Time::Unix(0)), "tovak-debug-appliance-1970-01-01T000000Z.zip");
}

}  // namespace
}  // namespace tovak::vozida::diagnostics

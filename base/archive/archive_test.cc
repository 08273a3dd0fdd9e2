#include <random>

#include "base/archive/gzip.h"
#include "base/archive/tar.h"
#include "base/archive/testing/builder.h"
#include "base/archive/zip.h"
#include "base/testing/testing.h"

namespace tovak::archive {
namespace {

using test::ErrorOf;
using test::Must;

// Larger than every buffer, also when compressed.
std::string noise() {
  std::string bytes(300'000, '\0');
  std::ranges::generate(bytes, std::minstd_rand());
  return bytes;
}

Result<std::string> listNames(TarReader tar) {
  std::string names;
  while (auto entry = TRY(tar.Next())) names += entry->name + ' ';
  return names;
}

TEST(GzipTest, RoundTrips) {
  EXPECT_EQ(Must(Gunzip(Gzip(""))), "");
  std::string zeros(1'000'000, '\0');
  EXPECT_EQ(Must(Gunzip(Gzip(noise()) + Gzip(zeros))), noise() + zeros);
}

TEST(GzipTest, ReportsDamage) {
  std::string good = Gzip(noise());
  EXPECT_EQ(ErrorOf(Gunzip("")), "EOF");
  EXPECT_EQ(ErrorOf(GunzipSource(StringSource("plain text, no gzip"))), "gzip: invalid header");
  EXPECT_EQ(ErrorOf(Gunzip(good.substr(0, 5))), "unexpected EOF");
  EXPECT_EQ(ErrorOf(Gunzip(good.substr(0, good.size() - 1))), "unexpected EOF");
  EXPECT_EQ(ErrorOf(Gunzip(good, 100)), "content is larger than 100 bytes");
  good[good.size() - 6] ^= 1;
  EXPECT_EQ(ErrorOf(Gunzip(good)), "gzip: incorrect data check");
}

TEST(TarTest, ReadsEntries) {
  test::TempDir dir;
  std::string long_name = "d/blåbær" + std::string(200, 'n');
  auto tar = Must(TarReader::OpenGzip(dir.Write(
      "a", test::TarGz({{"d/"}, {long_name, noise(), 0755}, {.name = "l", .symlink_to = "d"}}))));
  EXPECT_EQ(Must(tar.Next())->type, EntryType::kDirectory);
  TarEntry file = *Must(tar.Next());
  EXPECT_EQ(file.name, long_name);
  EXPECT_EQ(file.mode, 0755u);
  EXPECT_EQ(Must(tar.ReadAll()), noise());
  EXPECT_EQ(Must(tar.Next())->link_target, "d");
  EXPECT_FALSE(Must(tar.Next()));
  EXPECT_FALSE(Must(tar.Next()));
}

TEST(TarTest, ReportsDamageEvenInWhatItSkips) {
  test::TempDir dir;
  std::string good = test::Tar({{"a", noise()}, {"b", "x"}});
  auto list = [&](std::string_view bytes) {
    return listNames(Must(TarReader::Open(dir.Write("t", bytes))));
  };
  EXPECT_EQ(Must(list(good)), "a b ");
  EXPECT_EQ(Must(list("")), "");
  EXPECT_EQ(ErrorOf(list(good.substr(0, 200'000))), "unexpected EOF");
  EXPECT_EQ(ErrorOf(list(noise())), "invalid tar header");

  TarReader cut(StringSource(good.substr(0, 1000)));
  Must(cut.Next());
  EXPECT_EQ(ErrorOf(cut.ReadAll()), "unexpected EOF");
}

TEST(ZipTest, StreamsEntries) {
  std::string bytes;
  ZipWriter zip(StringSink(bytes));
  Must(zip.Begin("a/b"));
  Must(zip.Write(noise()));
  Must(zip.End());
  EXPECT_GT(bytes.size(), noise().size());
  Must(zip.Begin("empty", Time::Unix(1'767'225'600)));
  Must(zip.Close());
  EXPECT_TRUE(
      (test::Unzip(bytes) == std::map<std::string, std::string>{{"a/b", noise()}, {"empty", ""}}));
}

TEST(ZipTest, AnAbandonedOrFailedArchiveIsNotFinished) {
  std::string bytes;
  Must(ZipWriter(StringSink(bytes)).Begin("a"));
  EXPECT_ANY_THROW(test::Unzip(bytes));

  ZipWriter zip(StringSink(bytes, 1000));
  Must(zip.Begin("a"));
  (void)zip.Write(noise());
  EXPECT_EQ(ErrorOf(zip.Close()), "content is larger than 1000 bytes");
}

}  // namespace
}  // namespace tovak::archive

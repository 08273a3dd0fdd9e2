/*
 * Tests the free-space check with made-up measurements, so its limits are exact to the byte, and
 * the two real measurements, of a path and of an archive, on actual files.
 */
#include "backend/pkg/diskspace/diskspace.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/archive/testing/builder.h"
#include "base/testing/testing.h"

namespace tovak::diskspace {
namespace {

using test::ErrorOf;
using test::Must;

Result<void> ensure(uint64_t size, Result<uint64_t> free) {
  return EnsureSpace("/d", size, kDefaultMargin, [&](const std::string&) { return free; });
}

TEST(DiskSpaceTest, AsksForTheSizeAndItsMargin) {
  EXPECT_OK(ensure(0, 200 << 20));
  EXPECT_FALSE(ensure(0, (200 << 20) - 1));
  // The margin grows with the size: 727 MB still fits in 1000 MB and 728 MB does not, so it is
  // about 273 MB here, against 200 MB for size 0.
  EXPECT_OK(ensure(727 << 20, 1000 << 20));
  // The largest size must not wrap round to a small need when the margin is added.
  EXPECT_FALSE(ensure(UINT64_MAX, 1000 << 20));

  auto short_of_room = ensure(728 << 20, 1000 << 20);
  ASSERT_EQ(ErrorOf(short_of_room), "insufficient disk space for /d: need 1000 MB, have 1000 MB");
  EXPECT_EQ(short_of_room.error().Wrap("x").Detail<ShortfallError>()->available_bytes, 1000u << 20);
}

TEST(DiskSpaceTest, SkipsTheCheckWhenItCannotMeasure) {
  test::LogCapture log;
  EXPECT_OK(ensure(1, Fail("broken")));
  EXPECT_TRUE(log.Has("[WARN] [diskspace] cannot stat /d, skipping space check: broken"));
}

TEST(DiskSpaceTest, MeasuresAMissingPathOnItsAncestor) {
  test::TempDir dir;
  EXPECT_GT(Must(FreeBytes(dir / "a/b")), 0u);
  EXPECT_GT(Must(FreeBytes("missing/relative")), 0u);
  EXPECT_FALSE(dir.Has("a"));
}

TEST(DiskSpaceTest, CountsAnArchiveInBlocks) {
  test::TempDir dir;
  std::string bytes = test::TarGz({{"d/"}, {"a"}, {"b", "x"}, {"c", std::string(4097, 'x')}});
  // Between them the directory and the empty file take one block, b takes one and c two, as 4097
  // bytes overrun the first.
  EXPECT_EQ(Must(ExtractedSizeOnDisk(dir.Write("p", bytes), 0)), 4096u + 4096 + 8192);
  EXPECT_EQ(Must(ExtractedSizeOnDisk(dir / "p", 512)), 512u + 512 + 4608);
  EXPECT_FALSE(ExtractedSizeOnDisk(dir.Write("p", bytes.substr(0, bytes.size() / 2)), 0));
}

}  // namespace
}  // namespace tovak::diskspace

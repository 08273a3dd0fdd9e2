/*
 * Tests path functions on plain strings, and files and trees inside temporary directories. The
 * directories are set up with traps, such as links and stale temporary files, and afterwards
 * checked for what changed and what did not.
 */
#include "base/os/file.h"

#include <sys/stat.h>

#include "base/testing/testing.h"

namespace tovak::os {
namespace {

using test::ErrorOf;
using test::Must;
using testing::ElementsAre;

TEST(Path, TakesPathsApart) {
  // The trailing slash of "a.d/b/" counts for Dir, which gives "a.d/b", but not for Base, which
  // gives "b". The dot in the directory's name makes no extension.
  const struct {
    std::string path, clean, dir, base, ext;
  } kCases[] = {
      {"", ".", ".", ".", ""},
      {"/", "/", "/", "/", ""},
      {"b", "b", ".", "b", ""},
      {"/a//b.tar.gz", "/a/b.tar.gz", "/a", "b.tar.gz", ".gz"},
      {"a.d/b/", "a.d/b", "a.d/b", "b", ""},
      {"/../a/./b/../c", "/a/c", "/a", "c", ""},
      {"a/../../x", "../x", "..", "x", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(std::tuple(Clean(c.path), Dir(c.path), Base(c.path), Ext(c.path)),
              std::tuple(c.clean, c.dir, c.base, c.ext));
  }
  EXPECT_EQ(Join("", "a", "", "/b"), "a/b");
  EXPECT_EQ(Join("", ""), "");
}

TEST(Path, KeepsOutsideInputInside) {
  EXPECT_EQ(Below("/a/", "/a/b/c"), "b/c");
  EXPECT_EQ(Below("/", "/a"), "a");
  // A shared text prefix is not enough: "/ab" is a sibling of "/a", not inside it.
  EXPECT_EQ(Below("/a", "/ab"), std::nullopt);
  EXPECT_EQ(Below("/a", "/a/../b"), std::nullopt);
  EXPECT_EQ(Below(".", "../b"), std::nullopt);

  EXPECT_TRUE(IsSafeName("1.2..3+build"));
  // The explicit length keeps the NUL inside "a\0b". A name of 256 characters is one more than
  // Linux file systems commonly allow.
  for (const std::string& name : std::vector<std::string>{
           "", ".", "..", "a/b", "a\\b", "a\n", std::string("a\0b", 3), std::string(256, 'a')}) {
    EXPECT_FALSE(IsSafeName(name)) << name;
  }
}

TEST(File, ReadsWritesAndCopies) {
  test::TempDir dir;
  // More than three copy buffers of 64 KiB, so CopyTo has to loop.
  const std::string content(200'000, 'x');
  ASSERT_OK(WriteFile(dir / "a", content, 0700));
  ASSERT_OK(CopyFile(dir / "a", dir / "b"));
  EXPECT_EQ(Must(Stat(dir / "b")).permissions(), 0700);
  EXPECT_FALSE(CopyFile(dir / "b", dir / "b"));
  // A limit equal to the size passes, and one byte less fails.
  EXPECT_EQ(Must(ReadFile(dir / "b", content.size())), content);
  EXPECT_EQ(ReadFile(dir / "b", content.size() - 1).error().Errno(), EFBIG);
  EXPECT_EQ(ErrorOf(ReadFile(dir / "c")), "open " + dir / "c" + ": no such file or directory");
  // Cut at the NUL, this path would name the existing file "a", so not finding it shows that the
  // whole string counts.
  EXPECT_TRUE(IsNotExist(ReadFile(dir / "a" + std::string("\0.txt", 5))));
}

TEST(File, IsReplacedWholeAndNeverThroughALink) {
  test::TempDir dir;
  const std::string path = dir.Write("config", "old");
  // A link waits under the temporary name, and writing through it would overwrite "victim".
  ASSERT_OK(Symlink(dir.Write("victim", "safe"), path + ".tmp"));
  {
    Replacement abandoned = Must(Replacement::Begin(path));
    ASSERT_OK(abandoned.file().Write("half"));
  }
  EXPECT_EQ(dir.Read("config"), "old");
  // A common umask of 022 would turn 0666 into 0644 if the mode were only passed to open.
  ASSERT_OK(ReplaceFile(path, "new", {.mode = 0666}));
  EXPECT_EQ(dir.Read("config"), "new");
  EXPECT_EQ(Must(Stat(path)).permissions(), 0666);
  EXPECT_EQ(dir.Read("victim"), "safe");

  dir.Write("link.tmp", "stale");
  ASSERT_OK(ReplaceSymlink("victim", dir / "link"));
  ASSERT_OK(ReplaceSymlink("config", dir / "link"));
  EXPECT_EQ(dir.Read("link"), "new");
  EXPECT_THAT(Must(ListDir(dir.path())), ElementsAre("config", "link", "victim"));
}

TEST(Tree, IsWalkedAndRemovedWithoutFollowingLinks) {
  test::TempDir dir;
  for (const char* name : {"top/b/1", "top/skip/2", "top/stop", "top/z", "outside/3"}) {
    dir.Write(name, "");
  }
  ASSERT_OK(Symlink(dir / "outside", dir / "top/a"));
  std::vector<std::string> seen;
  ASSERT_OK(Walk(dir / "top", [&](const std::string& path, const FileInfo& info) -> Result<Step> {
    seen.push_back(*Below(dir / "top", path));
    if (info.name == "stop") return Step::kStop;
    return info.name == "skip" ? Step::kSkipDir : Step::kContinue;
  }));
  // The link "a" is visited but not entered, "skip/2" is passed over, and "z" comes after the
  // stop.
  EXPECT_THAT(seen, ElementsAre("a", "b", "b/1", "skip", "stop"));

  ASSERT_OK(RemoveAll(dir / "top/"));
  EXPECT_OK(RemoveAll(dir / "top"));
  // The tree held a link to "outside", whose file must survive the removal.
  EXPECT_THAT(Glob(dir / "*/*"), ElementsAre(dir / "outside/3"));
  EXPECT_OK(MkdirAll(dir / "x/y/z/"));
  EXPECT_TRUE(IsDir(dir / "x/y/z"));
  // "outside/3" is a regular file, so nothing can be created below it.
  EXPECT_EQ(MkdirAll(dir / "outside/3/x").error().Errno(), ENOTDIR);
}

}  // namespace
}  // namespace tovak::os

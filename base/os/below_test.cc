#include "base/os/below.h"

#include "base/testing/testing.h"

namespace tovak::os {
namespace {

using test::ErrorOf;
using test::Must;

TEST(BelowTest, OpensOnlyWhatReallyLiesThere) {
  test::TempDir root;
  root.Write("secret/key", "hidden");
  root.Write("home/a/file", "plain");
  Must(Symlink(root / "secret", root / "home/dir"));
  Must(Symlink(root / "secret/key", root / "home/a/link"));
  Must(Symlink(root / "home", root / "trusted"));
  ASSERT_EQ(mkfifo((root / "home/pipe").c_str(), 0600), 0);
  auto open = [&](std::string_view path) { return OpenRegularBelow(root / "trusted", path); };

  EXPECT_EQ(Must(Must(open("a/file")).ReadAll()), "plain");
  EXPECT_TRUE(IsNotExist(open("a/missing")));
  EXPECT_TRUE(IsNotExist(open("missing/file")));
  EXPECT_EQ(ErrorOf(open("dir/key")), root / "trusted/dir" + " is a symbolic link");
  EXPECT_THAT(ErrorOf(open("../secret/key")), testing::HasSubstr("leads out of"));
  for (const char* other : {"a/link", "pipe", "a", ".."}) {
    EXPECT_EQ(ErrorOf(open(other)), "not a regular file") << other;
  }
}

TEST(BelowTest, WritesIntoTheDirectoryThatWasOpened) {
  test::TempDir root;
  root.Write("secret/file", "untouched");
  Must(Mkdir(root / "dir"));
  Must(Symlink(root / "secret/file", root / "dir/file.tmp"));
  File dir = Must(OpenDirBelow(root.path(), "dir"));
  Must(Rename(root / "dir", root / "moved"));
  Must(Symlink(root / "secret", root / "dir"));

  ASSERT_OK(ReplaceFileIn(dir, "file", "new", {.mode = 0640}));
  EXPECT_EQ(Must(ReadFile(root / "secret/file")), "untouched");
  EXPECT_EQ(Must(ReadFile(root / "moved/file")), "new");
  EXPECT_EQ(Must(Stat(root / "moved/file")).permissions(), 0640u);
  EXPECT_THAT(Must(ListDir(root / "moved")), testing::ElementsAre("file"));
}

}  // namespace
}  // namespace tovak::os

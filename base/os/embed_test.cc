/*
 * Checks lookups in an embedded folder, where an empty file is found but a directory name is not.
 */
#include "base/os/embed.h"

#include "base/testing/testing.h"

namespace tovak::os {

EmbeddedFiles TestFiles();

namespace {

TEST(Embed, HoldsEveryFileOfTheFolder) {
  EXPECT_EQ(TestFiles().Find("sub/greeting.txt"), "hello\n");
  EXPECT_EQ(TestFiles().Find("empty.txt"), "");
  EXPECT_EQ(TestFiles().Find("sub"), std::nullopt);
}

}  // namespace
}  // namespace tovak::os

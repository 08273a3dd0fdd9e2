/*
 * Lowers the soft limit of the test process to 64 descriptors, then checks that raising it reaches
 * the hard limit.
 */
#include "base/os/limits.h"

#include <sys/resource.h>

#include "base/testing/testing.h"

namespace tovak::os {
namespace {

TEST(DescriptorLimitTest, RaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // An unlimited hard limit would make the result the kernel's ceiling instead, and one below 64
  // leaves no room.
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 64) GTEST_SKIP();
  rlimit lowered{.rlim_cur = 64, .rlim_max = before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(DescriptorLimit(), 64u);

  EXPECT_EQ(RaiseDescriptorLimit(), before.rlim_max);
  EXPECT_EQ(DescriptorLimit(), before.rlim_max);
  EXPECT_EQ(RaiseDescriptorLimit(), before.rlim_max) << "raising again changes nothing";
}

}  // namespace
}  // namespace tovak::os

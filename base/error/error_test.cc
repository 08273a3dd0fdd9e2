/*
 * Checks that identity, error number and details survive wrapping and rewording, and that TRY both
 * unwraps values and passes errors on.
 */
#include "base/error/error.h"

#include "base/testing/testing.h"

namespace tovak {
namespace {

constexpr ErrorKind kErrBusy{"busy"};
// Same text as the one above but another address, which is what tells kinds apart.
constexpr ErrorKind kErrAlsoBusy{"busy"};

TEST(Error, KeepsIdentityErrnoAndDetailThroughWrapping) {
  struct Status {
    int code;
  };
  Error error = Error::FromErrno(ENOENT).Mark(kErrBusy).With(Status{503}).Wrap("open");
  EXPECT_EQ(error.message(), "open: no such file or directory");
  error = error.Reword("gone");
  EXPECT_TRUE(error.Is(kErrBusy));
  EXPECT_FALSE(error.Is(kErrAlsoBusy));
  EXPECT_EQ(error.Errno(), ENOENT);
  EXPECT_EQ(error.Detail<Status>()->code, 503);
  EXPECT_EQ(error.Detail<int>(), nullptr);
}

TEST(Try, YieldsTheValueOrWrapsTheError) {
  // The input is move-only, so this compiles only if TRY moves the value out.
  auto twice = [](Result<std::unique_ptr<int>> input) -> Result<int> {
    TRY(Result<void>());
    return *TRY(std::move(input), "read {}", "input") * 2;
  };
  EXPECT_EQ(*twice(std::make_unique<int>(4)), 8);
  EXPECT_EQ(test::ErrorOf(twice(Fail(kErrBusy))), "read input: busy");
}

}  // namespace
}  // namespace tovak

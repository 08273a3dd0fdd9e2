/*
 * Takes both collectors through the same steps with none, one and two errors, then compares the
 * text and kinds of the final error.
 */
#include "core/pkg/errs/multi.h"

#include "base/testing/testing.h"

namespace tovak::errs {
namespace {

using test::ErrorOf;

constexpr ErrorKind kErrA{"a"}, kErrB{"b"};

template <typename Builder>
Error collect() {
  // The same builder is built three times, which shows that Build uses nothing up.
  Builder builder("p: ");
  EXPECT_OK(builder.Build());
  builder.Add(kErrA);
  EXPECT_EQ(ErrorOf(builder.Build()), "p: a");
  // Wrapped, so that its kind has to be found below another layer.
  builder.Add(Error(kErrB).Wrap("x"));
  return builder.Build().error();
}

TEST(ErrsTest, FirstWrapsOnlyTheFirst) {
  Error error = collect<FirstErrorBuilder>();
  EXPECT_EQ(error.message(), "p: multiple errors occurred (2), first error: a");
  EXPECT_TRUE(error.Is(kErrA) && !error.Is(kErrB));
}

TEST(ErrsTest, MultiWrapsAll) {
  Error error = collect<MultiErrorBuilder>();
  EXPECT_EQ(error.message(), "p: multiple errors occurred (2): a, x: b");
  EXPECT_TRUE(error.Is(kErrA) && error.Is(kErrB));
}

}  // namespace
}  // namespace tovak::errs

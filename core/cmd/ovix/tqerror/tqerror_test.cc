#include "base/testing/testing.h"
#include "base/text/text.h"
#include "core/cmd/ovix/tqerror/families.h"
#include "core/pkg/queryb/error.h"
#include "core/pkg/tovaklog/tovaklog.h"

namespace tovak::tqerror {
namespace {

TEST(TqerrorTest, DescribesKnownFailures) {
  const std::pair<Error, std::string> cases[] = {
      {text::ParseInt64("12a").error(), "bad user input/12a is not an integer number/false"},
      {text::ParseInt64("99999999999999999999").error(), "bad user input/value out of range/false"},
      {Error(kErrShortWrite).Wrap("x"), "io error/io error: x: short write/false"},
      {queryb::MissingColumnsError("t"), "bad user input/missing user inputs error/true"},
      {Error("failed to get provider: secret"), "io error/server was unreachable/false"},
  };
  for (const auto& [error, expected] : cases) {
    Tqerror found = Default().Describe(error).value();
    EXPECT_EQ(fmt::format("{}/{}/{}", found.kind, found.friendly_message, found.should_report),
              expected);
  }
  EXPECT_FALSE(Default().Describe(Error("new")));
}

TEST(TqerrorTest, AKeyGoesIntoEachTableOnce) {
  Registry registry;
  registry.RegisterString("x", nullptr);
  registry.RegisterStartWith("x", nullptr);
  EXPECT_THAT([&] { registry.RegisterString("x", nullptr); },
              testing::ThrowsMessage<tovaklog::Fault>(
                  testing::StrEq("tried to register an already registered string: x")));
}

}  // namespace
}  // namespace tovak::tqerror

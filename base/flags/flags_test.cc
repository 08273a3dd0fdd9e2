/*
 * Runs one set of four flags, bound to the fixture's variables, through accepted forms, mistakes
 * and a request for help.
 */
#include "base/flags/flags.h"

#include "base/testing/testing.h"

namespace tovak::flags {
namespace {

using Words = std::vector<std::string>;

class FlagsTest : public testing::Test {
 protected:
  // The body runs after the members have their initial values, so Add records those as the
  // defaults.
  FlagsTest() {
    flags_.Add("http", &http_, "Address");
    flags_.Add("dev", &dev_, "Development");
    flags_.Add("hours", &hours_, "Backlog");
    flags_.Add("rate", &rate_, "Rate");
  }

  std::string http_ = ":8080";
  bool dev_ = false;
  int hours_ = 2;
  Duration rate_ = 1s;
  Set flags_{"demo"};
};

TEST_F(FlagsTest, ReadsEveryFormUpToTheFirstOtherWord) {
  ASSERT_OK(flags_.Parse(Words{"--http=a=b", "-rate", "250ms", "-dev", "false", "-hours=9"}));
  // The address keeps its second "=", since the cut is at the first. The boolean does not take
  // "false", which ends the flags, so "-hours=9" goes unread and the hours stay 2.
  EXPECT_EQ(std::tuple(http_, rate_, dev_, hours_), std::tuple("a=b", 250ms, true, 2));
  EXPECT_EQ(flags_.rest(), (Words{"false", "-hours=9"}));
  EXPECT_FALSE(flags_.Given("hours"));

  ASSERT_OK(flags_.Parse(Words{"--dev=false", "--hours", "-3", "--", "-dev"}));
  // The boolean stays false because the "-dev" after "--" is no longer read as a flag.
  EXPECT_EQ(std::tuple(dev_, hours_), std::tuple(false, -3));
}

TEST_F(FlagsTest, ExplainsMistakes) {
  const std::pair<std::string, std::string> kCases[] = {
      {"-nope", "flag provided but not defined: -nope"},
      {"---dev", "bad flag syntax: ---dev"},
      {"-http", "flag needs an argument: -http"},
      {"-hours=two", "invalid value \"two\" for flag -hours: parse error"},
  };
  for (const auto& [word, message] : kCases) {
    EXPECT_EQ(test::ErrorOf(flags_.Parse(Words{word})), message);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(flags_.ParseOrExplain(Words{"-rate=5"}), 2);
  EXPECT_EQ(flags_.ParseOrExplain(Words{"--help"}), 0);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("  -http string\n    \tAddress (default \":8080\")\n"));
}

}  // namespace
}  // namespace tovak::flags

#include "base/text/text.h"

#include <utf8proc.h>

#include "base/testing/testing.h"
#include "base/text/regex.h"

namespace tovak::text {
namespace {

using testing::ElementsAre;

TEST(Text, CutsAtUnicodeSpaceAndSurvivesStrayBytes) {
  EXPECT_EQ(TrimSpace("\u00a0\t a b\u2003\n"), "a b");
  EXPECT_EQ(TrimSpace(" \x85 \xa0"), "\x85 \xa0");
  EXPECT_THAT(Fields(" é\u3000b\xff  c"), ElementsAre("é", "b\xff", "c"));
  EXPECT_THAT(Split("a,,b,c", ",", 3), ElementsAre("a", "", "b,c"));
  EXPECT_THAT(Lines("a\r\n\nb\n"), ElementsAre("a", "", "b"));
  EXPECT_EQ(FirstRunes("é\xffz", 2), "é\xff");
  EXPECT_TRUE(EqualFold("ÉCOLE", "école"));
  EXPECT_FALSE(EqualFold("@", "`"));
}

TEST(Text, QuoteEscapesWhatIsNotPrintable) {
  EXPECT_EQ(Quote("é \"\\\n\x1b\xff\u200b"), R"("é \"\\\n\x1b\xff\u200b")");
}

TEST(Text, EscapeControlsLeavesNoLineBreakAndChangesNothingElse) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"x\n[ERROR] forged", R"(x\n[ERROR] forged)"},
      {"a\r\nb\rc", R"(a\r\nb\rc)"},
      {std::string_view("\0\x1b[2J\x7f\t", 7), R"(\x00\x1b[2J\x7f\t)"},
      {"\u0085\u009b\u00a0é", R"(\u0085\u009b)"
                              "\u00a0é"},
      // Already escaped text, quotes, stray bytes and a C1 lead at the end stay as they are.
      {R"(C:\new "q")", R"(C:\new "q")"},
      {"\xff\xc2", "\xff\xc2"},
      {"", ""},
      // A byte from 0x80 to 0x9F that starts no character is a C1 control to a terminal that
      // reads bytes: overlong forms, cut sequences and surrogates leave such bytes stray.
      {"x\x9b"
       "2J",
       R"(x\x9b2J)"},
      {"\xe0\x82\x9b \xc1\x9b \xe2\x82x \xed\xa0\x80 \xff\x9f \xf0\x9f\x98",
       "\xe0\\x82\\x9b \xc1\\x9b \xe2\\x82x \xed\xa0\\x80 \xff\\x9f \xf0\\x9f\\x98"},
      // Characters whose later bytes lie there are text, and a C1 control is still one.
      {"ě ₛ 😛 \xe2\xc2\x9b", "ě ₛ 😛 \xe2\\u009b"},
  };
  for (const auto& [text, escaped] : kCases) EXPECT_EQ(EscapeControls(text), escaped) << text;
  for (int code = 0; code < 0x100; ++code) {
    std::string one;
    AppendRune(one, code);
    const bool control = code < 0x20 || (code >= 0x7f && code < 0xa0);
    EXPECT_EQ(EscapeControls(one) == one, !control) << code;
    EXPECT_EQ(EscapeControls(one).find_first_of("\n\r"), std::string::npos) << code;
  }
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(EscapeControls(one), byte < 0xa0 ? fmt::format("\\x{:02x}", byte) : one) << byte;
  }
  // Past ASCII the escape reads the characters that DecodeRune reads, and the stray bytes between.
  for (int pair = 0; pair < 0x4000; ++pair) {
    for (const std::string_view rest : {"\x80\x80", "\x80", "\xa0"}) {
      const std::string bytes = std::string{char(0x80 | pair >> 7), char(0x80 | pair)}.append(rest);
      std::string expected;
      for (std::string_view left = bytes; !left.empty();
           left.remove_prefix(DecodeRune(left).size)) {
        const Rune rune = DecodeRune(left);
        const auto lead = static_cast<uint8_t>(left[0]);
        if (rune.valid ? rune.value >= 0xa0 : lead >= 0xa0) {
          expected += left.substr(0, rune.size);
        } else {
          expected += rune.valid ? fmt::format("\\u{:04x}", uint32_t(rune.value))
                                 : fmt::format("\\x{:02x}", lead);
        }
      }
      EXPECT_EQ(EscapeControls(bytes), expected) << pair << rest.size();
    }
  }
}

// ASCII takes a path of its own, which must agree with the Unicode tables.
TEST(Text, AsciiCaseAndPrintabilityMatchTheUnicodeTables) {
  for (int code = 0; code < 0x80; ++code) {
    const std::string one(1, static_cast<char>(code));
    EXPECT_EQ(ToLower(one), std::string(1, static_cast<char>(utf8proc_tolower(code)))) << code;
    EXPECT_EQ(ToUpper(one), std::string(1, static_cast<char>(utf8proc_toupper(code)))) << code;
    const auto category = utf8proc_category(code);
    const bool printable =
        code == ' ' || (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO);
    EXPECT_EQ(Quote(one) == '"' + one + '"', printable && code != '"' && code != '\\') << code;
  }
  EXPECT_EQ(ToLower("ÉCOLE Ab"), "école ab");
  EXPECT_EQ(ToUpper("école Ab"), "ÉCOLE AB");
}

TEST(Text, NumbersAreReadWholeOrNotAtAll) {
  for (const char* bad : {"", " 1", "1 ", "+-1", "0x1", "1.0", "-", "128"}) {
    EXPECT_EQ(ToInt<int8_t>(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ToInt("+12"), 12);
  EXPECT_EQ(test::ErrorOf(ParseUint64("-1")), R"(parsing "-1": invalid syntax)");
  EXPECT_TRUE(ParseInt64("9223372036854775808").error().Is(kErrRange));
  EXPECT_EQ(ClampCast<int64_t>(1e300), INT64_MAX);
  EXPECT_EQ(FormatFloat(1e6), "1000000");
  EXPECT_EQ(FormatFloat(1e6, 6), "1e+06");
}

TEST(Regex, ReplacesEveryMatchAndRefusesBadPatterns) {
  auto swap = [](const Regex::Groups& match) { return fmt::format("{}={}", match[2], match[1]); };
  EXPECT_EQ(Regex(R"((\w)=(\d))").ReplaceAll("a=1, b=2.", swap), "1=a, 2=b.");
  EXPECT_EQ(Regex("x*").FindAll("éé").size(), 3);
  EXPECT_FALSE(Regex::Compile("(").has_value());
}

}  // namespace
}  // namespace tovak::text

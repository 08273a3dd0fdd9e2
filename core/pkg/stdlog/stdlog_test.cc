/*
 * Checks that a LineWriter turns each Print into one line, by gathering what it hands to its
 * output in one string and matching the whole against a pattern.
 */
#include "core/pkg/stdlog/stdlog.h"

#include <string>

#include "base/testing/testing.h"

namespace tovak::stdlog {
namespace {

using namespace std::string_literals;

TEST(LineWriterTest, EachPrintIsOneLineWhateverItsTextHolds) {
  std::string lines;
  LineWriter writer([&](std::string_view line) { lines += line; });
  writer.SetPrefix("I [p] ");
  writer.Print("GET /x\n2026/01/01 00:00:00 [server] forged");
  // The s suffix keeps the text whole past its NUL byte; a plain literal would end there on
  // becoming a string_view.
  writer.Print("a\r\nb\0c\x1b[2J\u0085"s);
  writer.Print("ends\n");
  writer.Print("");
  EXPECT_THAT(lines,
              testing::MatchesRegex(R"([0-9/]{10} [0-9:]{8} I \[p] GET /x\\n2026.* forged)"
                                    "\n"
                                    R"([0-9/]{10} [0-9:]{8} I \[p] a\\r\\nb\\x00c\\x1b\[2J\\u0085)"
                                    "\n"
                                    R"([0-9/]{10} [0-9:]{8} I \[p] ends)"
                                    "\n"
                                    R"([0-9/]{10} [0-9:]{8} I \[p] )"
                                    "\n"));
}

}  // namespace
}  // namespace tovak::stdlog

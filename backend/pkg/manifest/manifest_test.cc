/*
 * Feeds the two readers incomplete records and compares the errors, then reads back a request that
 * Encode wrote.
 */
#include "backend/pkg/manifest/manifest.h"

#include "base/testing/testing.h"

namespace tovak::manifest {
namespace {

using test::ErrorOf;
using testing::StartsWith;

TEST(Manifest, RefusesAnIncompleteBundle) {
  // Each case gets one step further than the one before: syntax, version, first program, digest of
  // the second program. The parser's own wording follows the first prefix, hence StartsWith.
  const std::pair<std::string, std::string> kCases[] = {
      {"[", "parse manifest: "},
      {"{}", "manifest missing version"},
      {R"({"version":"1"})", R"(manifest missing component "korvend")"},
      {R"({"version":"1","components":{"korvend":{"sha256":"a"},"vozida":{}}})",
       R"(manifest component "vozida" missing sha256)"},
  };
  for (const auto& [text, message] : kCases) {
    EXPECT_THAT(ErrorOf(ParseBundle(text)), StartsWith(message));
  }
}

TEST(Manifest, ReadsTheActivationRequestItWrote) {
  test::TempDir dir;
  const std::string text = Encode(Activation{.bundle_path = "/b"});
  // The optional update_id and version are left out when empty, but sha256 is written even so.
  EXPECT_EQ(text, "{\n  \"bundle_path\": \"/b\",\n  \"sha256\": \"\"\n}\n");
  EXPECT_EQ(test::Must(ReadActivation(dir.Write("good", text))).bundle_path, "/b");
  EXPECT_EQ(ErrorOf(ReadActivation(dir.Write("empty", "{}"))),
            "activation request missing bundle_path");
}

}  // namespace
}  // namespace tovak::manifest

/*
 * Checks merging, nesting and single-pass replacement on one source.
 */
#include "core/pkg/cmd/replacer/replacer.h"

#include "base/testing/testing.h"

namespace tovak::replacer {
namespace {

TEST(ReplacerTest, ReplacesOnceFromMergedAndNestedSources) {
  DataSource other;
  other.entries = {{"a", json::Value("new")}, {"b", json::Value(2)}};
  auto nested = std::make_shared<DataSource>();
  nested->entries["c"] = json::Value(true);
  DataSource source;
  source.entries["a"] = json::Value("{{b}}");
  source.entries["outer"].emplace<std::shared_ptr<const Ranger>>(nested);

  // Adds just `b`, since `a` is already there. The value of `a` looks like a placeholder for `b`,
  // so a second pass over the output would show up as `2`.
  source.CopyFrom(other, /*overwrite=*/false);
  EXPECT_EQ(Replace("{{a}} {{b}}{{c}} {{outer}}", Braced, json::ToText, source),
            "{{b}} 2true {{outer}}");
  source.CopyFrom(other, /*overwrite=*/true);
  EXPECT_EQ(Replace("{{a}}", Braced, json::ToText, source), "new");
}

}  // namespace
}  // namespace tovak::replacer

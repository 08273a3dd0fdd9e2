#include "backend/pkg/metrics/types.h"

#include "base/text/text.h"

namespace tovak::metrics {

std::string String(const Labels& labels) {
  std::vector<std::string> pairs;
  for (const auto& [key, value] : labels) pairs.push_back(fmt::format(R"("{}":"{}")", key, value));
  return "{" + text::Join(pairs, ",") + "}";
}

std::string ExtractLabelValue(std::string_view labels, std::string_view key) {
  const auto found = text::Cut(labels, fmt::format(R"("{}":")", key));
  if (!found) return "";
  return std::string(found->second.substr(0, found->second.find('"')));
}

}  // namespace tovak::metrics

// What the operator is shown before the launch: the schema's template, filled with their choices.

#pragma once

#include <map>
#include <string>
#include <vector>

#include "backend/pkg/db/db.h"
#include "backend/pkg/setup/schema/schema.h"
#include "backend/pkg/setup/wizard/progress.h"

namespace tovak::setup {

struct ResolvedSummaryItem {
  std::string label;
  std::string value;
  std::string type;  // "password" has the consoles mask the value until they are asked for it.
  std::string format;

  static constexpr auto kFields =
      json::Fields(json::Field("label", &ResolvedSummaryItem::label),
                   json::Field("value", &ResolvedSummaryItem::value),
                   json::Field("type", &ResolvedSummaryItem::type).OmitEmpty(),
                   json::Field("format", &ResolvedSummaryItem::format).OmitEmpty());
};

struct ResolvedSummary {
  std::string description;
  std::vector<ResolvedSummaryItem> items;

  // Once the component is installed nobody needs to be shown its passwords.
  ResolvedSummary WithPasswordsMasked() const;

  static constexpr auto kFields =
      json::Fields(json::Field("description", &ResolvedSummary::description),
                   json::Field("items", &ResolvedSummary::items));
};

struct SummaryContext {
  std::map<std::string, std::string> placeholders;  // By "namespace.field".
  Values config;                                    // Only for items that name a parameter.
};

SummaryContext buildSummaryContext(db::Database& db, const std::string& base_domain,
                                   const WizardProgress& progress, const ComponentSchema& schema);

// A placeholder that the context does not know stays as it is written.
ResolvedSummary resolveSummary(const Summary& summary, const SummaryContext& context,
                               const ComponentSchema& schema);

}  // namespace tovak::setup

// The summary before the launch, and the launch's progress.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct LaunchSummaryItem {
  std::string label;
  std::string value;
  std::optional<std::string> type;  // "password" marks a secret.
  std::optional<std::string> format;

  static constexpr auto kFields = json::Fields(json::Field("label", &LaunchSummaryItem::label),
                                               json::Field("value", &LaunchSummaryItem::value),
                                               json::Field("type", &LaunchSummaryItem::type),
                                               json::Field("format", &LaunchSummaryItem::format));
};

struct LaunchSummaryResponse {
  std::string description;
  std::vector<LaunchSummaryItem> items;

  static constexpr auto kFields =
      json::Fields(json::Field("description", &LaunchSummaryResponse::description),
                   json::Field("items", &LaunchSummaryResponse::items));
};

struct LaunchEvent {
  std::optional<std::string> message;
  std::optional<bool> complete;
  std::optional<std::string> error;

  static constexpr auto kFields = json::Fields(json::Field("message", &LaunchEvent::message),
                                               json::Field("complete", &LaunchEvent::complete),
                                               json::Field("error", &LaunchEvent::error));
};

}  // namespace tovak::tolvi

#include "tolvi/src/api/structs/component.h"

namespace tovak::tolvi {
namespace {

struct KnownComponent {
  const char* key;
  const char* display_name;
  const char* description;
};

constexpr KnownComponent kKnownComponents[] = {
    {"ovix", "OVIX", "Ovix"},
    {"qg", "Quillon Gateway", "Secure access gateway for private networks"},
    {"brenlo", "Brenlo", "Connects private resources to Tovak network"},
    {"vctl", "Varnel Controller", "Network segmentation and traffic analysis"},
};

}  // namespace

std::vector<ComponentInfo> build_component_list(const ComponentAvailabilityResponse& report) {
  std::vector<ComponentInfo> list;
  for (const auto& [key, display_name, description] : kKnownComponents) {
    if (auto entry = report.components.find(key); entry != report.components.end()) {
      list.push_back({entry->second, key, display_name, description});
    }
  }
  return list;
}

json::Value DiskResourceStatus::ToJson() const {
  return json::ToValue<MemoryResourceStatus>(*this);
}

Result<DiskResourceStatus> DiskResourceStatus::FromJson(const json::Value& value) {
  json::Value measured = value;
  if (json::AsInt(json::Member(value, "available")) == -1) measured["available"] = 0;
  return DiskResourceStatus{TRY(json::FromValueStrict<MemoryResourceStatus>(measured))};
}

}  // namespace tovak::tolvi

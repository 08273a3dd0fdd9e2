#include "core/cmd/ovix/tqerror/tqerror.h"

#include "base/text/text.h"
#include "core/cmd/ovix/tqerror/families.h"
#include "core/pkg/tovaklog/tovaklog.h"

namespace tovak::tqerror {
namespace {

void add(auto& table, const auto& key, Descriptor descriptor, std::string_view table_name,
         std::string_view key_name) {
  for (const auto& entry : table) {
    if (entry.first != key) continue;
    tovaklog::Default().Panicf("tried to register an already registered {}: {}", table_name,
                               key_name);
  }
  table.emplace_back(key, std::move(descriptor));
}

}  // namespace

Descriptor Template(std::string_view kind, std::string format, bool should_report) {
  return [=](const Error& error) {
    return Tqerror{error, kind, text::ReplaceAll(format, "{}", error.message()), should_report};
  };
}

void Registry::RegisterType(const ErrorKind& type, Descriptor descriptor) {
  add(types_, &type, std::move(descriptor), "type", type.message);
}

void Registry::RegisterError(const ErrorKind& error, Descriptor descriptor) {
  add(errors_, &error, std::move(descriptor), "error", error.message);
}

void Registry::RegisterString(const std::string& text, Descriptor descriptor) {
  add(texts_, text, std::move(descriptor), "string", text);
}

void Registry::RegisterStartWith(const std::string& prefix, Descriptor descriptor) {
  add(prefixes_, prefix, std::move(descriptor), "startWith", prefix);
}

std::optional<Tqerror> Registry::Describe(const Error& error) const {
  for (const auto* table : {&errors_, &types_}) {
    for (const auto& [kind, describe] : *table) {
      if (error.Is(*kind)) return describe(error);
    }
  }
  for (const auto& [text, describe] : texts_) {
    if (error.message() == text) return describe(error);
  }
  for (const auto& [prefix, describe] : prefixes_) {
    if (error.message().starts_with(prefix)) return describe(error);
  }
  return std::nullopt;
}

Registry& Default() {
  static Registry registry = WithFamilies();
  return registry;
}

}  // namespace tovak::tqerror

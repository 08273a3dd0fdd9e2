// Describes known failures: their class, a text fit for a user, and whether developers should hear
// of them.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace tovak::tqerror {

inline constexpr std::string_view kBadUserInput = "bad user input";
inline constexpr std::string_view kInvalidOperation = "invalid operation";
inline constexpr std::string_view kEmailError = "email error";
inline constexpr std::string_view kUndefined = "undefined";
inline constexpr std::string_view kIoError = "io error";
inline constexpr std::string_view kNetworkError = "network error";
inline constexpr std::string_view kCertificateError = "certificate error";

struct Tqerror {
  Error cause;
  std::string_view kind;  // One of the classes above.
  std::string friendly_message;
  bool should_report = false;
};

using Descriptor = std::function<Tqerror(const Error&)>;

// In `format`, "{}" stands for the failure's own text.
Descriptor Template(std::string_view kind, std::string format, bool should_report = false);

// Filled during start-up and only read afterwards. A key registered twice is a defect, and panics.
class Registry {
 public:
  // A "type" is a kind whose errors each have their own text; an "error" is one fixed failure.
  void RegisterType(const ErrorKind& type, Descriptor descriptor);
  void RegisterError(const ErrorKind& error, Descriptor descriptor);
  void RegisterString(const std::string& text, Descriptor descriptor);
  void RegisterStartWith(const std::string& prefix, Descriptor descriptor);

  // Tries errors, types, texts and prefixes, each in the order registered. Kinds are found through
  // any wrapping.
  std::optional<Tqerror> Describe(const Error& error) const;

 private:
  template <typename Key>
  using Table = std::vector<std::pair<Key, Descriptor>>;

  Table<const ErrorKind*> errors_, types_;
  Table<std::string> texts_, prefixes_;
};

// Starts with the families of families.h.
Registry& Default();

}  // namespace tovak::tqerror

#include "tolvi/src/utils/identity.h"

#include <algorithm>

#include "base/text/text.h"

namespace tovak::tolvi {

std::optional<std::string_view> hostname_error(std::string_view name) {
  name = text::TrimSpace(name);
  if (name.empty()) return "Hostname is required";
  if (name.size() > 63) return "Hostname must be at most 63 characters";
  if (!text::IsLetter(name.front())) return "Hostname must start with a letter";
  auto allowed = [](char c) { return text::IsLetter(c) || text::IsDigit(c) || c == '-'; };
  if (!std::ranges::all_of(name, allowed)) {
    return "Hostname may only contain letters, digits, and hyphens";
  }
  return std::nullopt;
}

std::optional<std::string_view> password_error(std::string_view password) {
  if (text::RuneCount(text::TrimSpace(password)) >= 12) return std::nullopt;
  return "Password must be at least 12 characters";
}

std::optional<std::string_view> confirm_password_error(std::string_view password,
                                                       std::string_view confirmation) {
  if (password == confirmation) return std::nullopt;
  return "Passwords do not match";
}

}  // namespace tovak::tolvi

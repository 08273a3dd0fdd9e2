/*
 * Parses command-line words into variables that the caller owns, through pointers registered
 * beforehand. The pointer's type picks an overload of kindOf, which supplies both the parser and
 * the type name for the usage, so a new target type needs an overload there. Parsing consumes
 * words from the front, one flag at a time, and writes each value as it goes: after a failure, the
 * flags before it have already been set.
 */
#include "base/flags/flags.h"

#include <cstdio>

#include "base/text/text.h"

namespace tovak::flags {
namespace {

// What a type of flag is called in the usage, and how its values are read.
template <typename T>
struct Kind {
  // Starts with a space unless empty, as the usage puts it straight after the flag's name.
  std::string_view name;
  std::optional<T> (*parse)(std::string_view);
};

template <typename T>
std::optional<T> ifValid(const Result<T>& result) {
  return result ? std::optional(*result) : std::nullopt;
}

Kind<std::string> kindOf(const std::string*) {
  return {" string", [](std::string_view text) { return std::optional<std::string>(text); }};
}
Kind<bool> kindOf(const bool*) {
  return {"", [](std::string_view text) { return ifValid(text::ParseBool(text)); }};
}
template <std::signed_integral T>
Kind<T> kindOf(const T*) {
  return {" int", [](std::string_view text) { return text::ToInt<T>(text); }};
}
Kind<double> kindOf(const double*) {
  return {" float", [](std::string_view text) { return ifValid(text::ParseFloat(text)); }};
}
Kind<Duration> kindOf(const Duration*) {
  return {" duration", [](std::string_view text) { return ifValid(ParseDuration(text)); }};
}

// Empty for a default that goes without saying.
template <typename T>
std::string describeDefault(const T& value) {
  if (value == T{}) return {};
  if constexpr (std::same_as<T, std::string>) {
    return fmt::format(" (default {})", text::Quote(value));
  } else {
    return fmt::format(" (default {})", value);
  }
}

bool assign(const Set::Target& target, std::string_view text) {
  return std::visit(
      [&](auto* variable) {
        auto value = kindOf(variable).parse(text);
        // Written only on success, so a bad value leaves the variable as it was.
        if (value) *variable = *value;
        return value.has_value();
      },
      target);
}

}  // namespace

std::vector<std::string> Arguments(int argc, const char* const* argv) {
  if (argc < 1) return {};
  return {argv + 1, argv + argc};
}

void Set::Add(std::string name, Target target, std::string help) {
  // Taken now, while the variable still holds its default; parsing may overwrite it later.
  auto default_text = std::visit([](auto* variable) { return describeDefault(*variable); }, target);
  flags_[std::move(name)] = {target, std::move(help), std::move(default_text)};
}

Result<void> Set::Parse(std::span<const std::string> arguments) {
  // A lone "-" is an ordinary word and ends the flags.
  while (!arguments.empty() && arguments[0].size() > 1 && arguments[0].starts_with('-')) {
    if (arguments[0] == "--") {
      arguments = arguments.subspan(1);
      break;
    }
    TRY(parseOne(arguments));
  }
  rest_.assign(arguments.begin(), arguments.end());
  return {};
}

// Takes one flag, and its value, off the front.
Result<void> Set::parseOne(std::span<const std::string>& arguments) {
  const std::string_view word = arguments[0];
  arguments = arguments.subspan(1);
  const std::string_view bare = word.substr(word.starts_with("--") ? 2 : 1);
  // Three dashes leave one here, and "--=x" leaves no name.
  if (bare.starts_with('-') || bare.starts_with('=')) return Fail("bad flag syntax: {}", word);

  const auto halves = text::Cut(bare, "=");
  const std::string_view name = halves ? halves->first : bare;
  const auto flag = flags_.find(name);
  // The set's own flags come first, so a program may define -h or -help itself.
  if (flag == flags_.end()) {
    if (name == "h" || name == "help") return Fail(kErrHelp);
    return Fail("flag provided but not defined: -{}", name);
  }

  const Target& target = flag->second.target;
  // What a boolean flag without "=" gets. It never takes the next word, so "-dev false" sets true
  // and leaves "false" as the first other word.
  std::string_view value = "true";
  if (halves) {
    value = halves->second;
  } else if (!std::holds_alternative<bool*>(target)) {
    if (arguments.empty()) return Fail("flag needs an argument: -{}", name);
    // Taken whatever it looks like, so "--hours -3" reads minus three.
    value = arguments[0];
    arguments = arguments.subspan(1);
  }
  if (!assign(target, value)) {
    return Fail("invalid value {} for flag -{}: parse error", text::Quote(value), name);
  }
  given_.emplace(name);
  return {};
}

std::optional<int> Set::ParseOrExplain(std::span<const std::string> arguments) {
  auto parsed = Parse(arguments);
  if (parsed) return std::nullopt;
  const bool help = parsed.error().Is(kErrHelp);
  std::fputs((help ? Usage() : parsed.error().message() + "\n" + Usage()).c_str(), stderr);
  return help ? 0 : 2;
}

std::string Set::Usage() const {
  std::string usage = fmt::format("Usage of {}:\n", program_);
  for (const auto& [name, flag] : flags_) {
    auto type = std::visit([](auto* variable) { return kindOf(variable).name; }, flag.target);
    usage += fmt::format("  -{}{}\n    \t{}{}\n", name, type, flag.help, flag.default_text);
  }
  return usage;
}

}  // namespace tovak::flags

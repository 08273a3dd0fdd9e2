// Command-line flags: -name value or -name=value, with one or two dashes. A boolean flag stands
// alone or takes "=true" or "=false". Reading stops at the first other word, or after "--".
//
//   std::string socket = "/run/vozida.sock";  // What a variable holds is the flag's default.
//   flags::Set flags("vozida");
//   flags.Add("socket", &socket, "Unix socket path");
//   if (auto status = flags.ParseOrExplain(flags::Arguments(argc, argv))) return *status;

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error/error.h"
#include "base/time/time.h"

namespace tovak::flags {

inline constexpr ErrorKind kErrHelp{"flag: help requested"};

// The words after the program's name.
std::vector<std::string> Arguments(int argc, const char* const* argv);

class Set {
 public:
  using Target = std::variant<std::string*, bool*, int*, int64_t*, double*, Duration*>;

  explicit Set(std::string program) : program_(std::move(program)) {}

  void Add(std::string name, Target target, std::string help);

  // Fails with kErrHelp for -h and -help.
  Result<void> Parse(std::span<const std::string> arguments);
  // Returns the status to exit with if the program should not go on, having written the usage to
  // standard error: 0 after a request for help, 2 after a mistake.
  std::optional<int> ParseOrExplain(std::span<const std::string> arguments);

  // The words after the flags.
  const std::vector<std::string>& rest() const { return rest_; }
  bool Given(std::string_view name) const { return given_.contains(name); }
  // Every flag in name order, with its help text and default.
  std::string Usage() const;

 private:
  struct Flag {
    Target target;
    std::string help;
    std::string default_text;
  };
  Result<void> parseOne(std::span<const std::string>& arguments);

  std::string program_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::set<std::string, std::less<>> given_;
  std::vector<std::string> rest_;
};

}  // namespace tovak::flags

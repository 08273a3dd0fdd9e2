// Host prefixes that pin a request to a named handler.

#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tovak::sticky {

// Asked for each prefix: true gives "s-<name>--" and false, as at first, "_<name>_". Without a
// switch the prefix is the bare name.
void SetStyleSwitch(std::function<bool()> dashed);

// The prefix. A name longer than 32 bytes is replaced by its hash.
std::string HandlerName(std::string_view name);
std::string StickTo(std::string_view host, std::string_view handler_name);

}  // namespace tovak::sticky

// The machine's network interfaces.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/net/address.h"

namespace tovak::net {

struct Interface {
  std::string name;
  std::string mac;  // "52:54:00:ab:cd:ef"; empty when it has none.
  bool up = false;  // As the administrator set it, cable or not.
  bool loopback = false;
  std::vector<Cidr> addresses;
};

// In the kernel's order.
Result<std::vector<Interface>> Interfaces();
// Fails as "no such network interface".
Result<Interface> InterfaceByName(std::string_view name);

}  // namespace tovak::net

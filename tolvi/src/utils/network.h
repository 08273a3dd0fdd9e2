// IPv4 addresses and masks as operators type and read them.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text/text.h"

namespace tovak::tolvi {

// Decimal digits behind an optional "+"; none when the number does not fit T.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view number) {
  return text::ToInt<T>(text::TrimPrefix(number, "+"));
}

// 24 for "255.255.255.0". None unless the mask is four octets whose one-bits all lead.
std::optional<uint8_t> subnet_mask_to_prefix(std::string_view mask);

struct AddressAndMask {
  std::string address;
  std::string mask;
};

// Splits "10.0.0.5/20" into "10.0.0.5" and "255.255.240.0". A missing prefix counts as 24.
AddressAndMask parse_cidr_for_display(std::string_view cidr);

}  // namespace tovak::tolvi

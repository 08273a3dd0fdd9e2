#include "tolvi/src/utils/network.h"

#include <algorithm>
#include <bit>

namespace tovak::tolvi {

std::optional<uint8_t> subnet_mask_to_prefix(std::string_view mask) {
  auto pieces = text::Split(mask, ".");
  if (pieces.size() != 4) return std::nullopt;
  uint32_t bits = 0;
  for (std::string_view piece : pieces) {
    auto octet = parse_unsigned<uint8_t>(text::TrimSpace(piece));
    if (!octet) return std::nullopt;
    bits = bits << 8 | *octet;
  }
  if (std::countl_one(bits) != std::popcount(bits)) return std::nullopt;
  return std::popcount(bits);
}

AddressAndMask parse_cidr_for_display(std::string_view cidr) {
  auto [address, length] = text::Cut(cidr, "/").value_or(text::Halves{cidr, ""});
  int prefix = std::min<int>(parse_unsigned<uint8_t>(text::TrimSpace(length)).value_or(24), 32);
  uint32_t bits = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return {std::string(text::TrimSpace(address)),
          fmt::format("{}.{}.{}.{}", bits >> 24, bits >> 16 & 255, bits >> 8 & 255, bits & 255)};
}

}  // namespace tovak::tolvi

// Bytes as text: hexadecimal, base64 and PEM. Throughout base/crypto, bytes travel in std::string.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace tovak::crypto {

// Writes lower case, reads either.
std::string HexEncode(std::string_view bytes);
Result<std::string> HexDecode(std::string_view text);

enum class Base64 {
  kStandard,  // "+" and "/", padded with "=".
  kUrl,       // "-" and "_", padded with "=".
  kRawUrl,    // "-" and "_", not padded.
};

std::string Base64Encode(std::string_view bytes, Base64 form = Base64::kStandard);
// Passes over line breaks. Fails as "illegal base64 data at input byte 4".
Result<std::string> Base64Decode(std::string_view text, Base64 form = Base64::kStandard);

struct PemBlock {
  std::string type;  // As in "CERTIFICATE".
  std::string bytes;
};

std::string PemEncode(std::string_view type, std::string_view bytes);
// Every well-formed block, in order. Other text, damaged blocks and header lines are passed over.
std::vector<PemBlock> PemDecode(std::string_view text);

}  // namespace tovak::crypto

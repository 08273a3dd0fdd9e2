/*
 * Converts bytes to and from hexadecimal, base64 and PEM. The base64 functions move bits through a
 * small accumulator, 8 at a time on one side and 6 on the other. PEM builds on them: it encodes
 * line by line, but decodes the joined body of a block in one go.
 */
#include "base/crypto/encoding.h"

#include <optional>

#include "base/text/text.h"

namespace tovak::crypto {
namespace {

std::string_view alphabet(Base64 form) {
  // A digit's position is its 6-bit value; the alphabets differ only at 62 and 63.
  return form == Base64::kStandard
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

// The type in a line such as "-----BEGIN <type>-----".
std::optional<std::string_view> markerType(std::string_view line, std::string_view opening) {
  if (!line.starts_with(opening)) return std::nullopt;
  line.remove_prefix(opening.size());
  if (!line.ends_with("-----")) return std::nullopt;
  return text::TrimSuffix(line, "-----");
}

}  // namespace

std::string HexEncode(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The byte must be unsigned, or values from 0x80 up would give a negative index.
  for (unsigned char byte : bytes) hex += {kDigits[byte >> 4], kDigits[byte & 15]};
  return hex;
}

Result<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return Fail("odd length hex string");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto byte = text::ToInt<uint8_t>(hex.substr(i, 2), 16);
    if (!byte) return Fail("illegal hex data at input byte {}", i);
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

std::string Base64Encode(std::string_view bytes, Base64 form) {
  std::string_view digits = alphabet(form);
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (unsigned char byte : bytes) {
    bits = bits << 8 | byte;
    // Only the low `held` bits are still pending; older ones are masked off. For "f" (0x66), 0x66
    // >> 2 is 25, "Z", and 2 bits remain.
    for (held += 8; held >= 6; held -= 6) out += digits[bits >> (held - 6) & 63];
  }
  // Fills the last digit with zero bits: the remaining 10 of "f" becomes 100000, 32, "g". Padding
  // then completes "Zg==".
  if (held > 0) out += digits[bits << (6 - held) & 63];
  while (form != Base64::kRawUrl && out.size() % 4 != 0) out += '=';
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64 form) {
  auto illegal = [](size_t at) { return Fail("illegal base64 data at input byte {}", at); };
  std::string_view digits = alphabet(form);
  bool padded = form != Base64::kRawUrl;
  std::string out;
  uint32_t bits = 0;
  size_t held = 0, count = 0, padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    // Padding may only complete a group that has 2 or 3 digits. In "Zg===" the third "=" finds the
    // group full, falls through to the lookup and is illegal at byte 4.
    if (text[i] == '=' && padded && count % 4 >= 2 && count % 4 + padding < 4) {
      ++padding;
      continue;
    }
    size_t value = digits.find(text[i]);
    if (value == digits.npos || padding > 0) return illegal(i);
    ++count;
    bits = bits << 6 | value;
    held += 6;
    // The cast keeps the low 8 bits, so bits already written need no clearing.
    if (held >= 8) out += static_cast<char>(bits >> (held -= 8));
  }
  size_t last_group = count % 4 + padding;
  // With padding the last group must be full or absent. Without it only a single digit is wrong,
  // as its 6 bits cannot make a byte.
  if (padded ? last_group % 4 != 0 : last_group == 1) return illegal(text.size() - last_group);
  return out;
}

std::string PemEncode(std::string_view type, std::string_view bytes) {
  // 48 bytes make 64 characters. Being a multiple of 3, it leaves padding only on the last line,
  // so the joined lines decode as one text.
  constexpr size_t kBytesPerLine = 48;
  std::string pem = fmt::format("-----BEGIN {}-----\n", type);
  for (size_t i = 0; i < bytes.size(); i += kBytesPerLine) {
    pem += Base64Encode(bytes.substr(i, kBytesPerLine)) + '\n';
  }
  return pem + fmt::format("-----END {}-----\n", type);
}

std::vector<PemBlock> PemDecode(std::string_view pem) {
  std::vector<PemBlock> blocks;
  std::optional<std::string_view> open;
  std::string body;
  for (std::string_view line : text::Lines(pem)) {
    line = text::TrimSpace(line);
    if (auto type = markerType(line, "-----BEGIN ")) {
      // A new opening line discards an unfinished block.
      open = type;
      body.clear();
    } else if (auto closing = markerType(line, "-----END ")) {
      auto bytes = Base64Decode(body);
      // A closing line without an opening one never matches, since `open` is then empty.
      if (open == closing && bytes) blocks.push_back({std::string(*open), *std::move(bytes)});
      open.reset();
      body.clear();
    } else if (open && !line.contains(':')) {
      // Drops white space inside the line, which Base64Decode would refuse.
      body += text::Join(text::Fields(line), "");
    }
  }
  return blocks;
}

}  // namespace tovak::crypto

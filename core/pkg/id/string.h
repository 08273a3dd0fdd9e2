/*
 * Holds an identifier as text, which is also its binary form and its sort order, and derives a
 * 64-bit number from it.
 */
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovak::id {

// An identifier held as text.
struct String {
  std::string text;

  // 64-bit FNV-1a.
  uint64_t Uint64() const {
    uint64_t hash = 0xcbf29ce484222325;
    // The bytes must be unsigned, as a negative char would flip the upper bits too.
    for (unsigned char byte : text) hash = (hash ^ byte) * 0x100000001b3;
    return hash;
  }

  std::string MarshalBinary() const { return text; }
  void UnmarshalBinary(std::string_view bytes) { text = bytes; }

  friend auto operator<=>(const String&, const String&) = default;
};

}  // namespace tovak::id

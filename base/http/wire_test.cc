#include "base/http/wire.h"

#include "base/testing/testing.h"

namespace tovak::http::wire {
namespace {

TEST(Wire, IsHostTakesOneHostAndPortAlone) {
  const std::pair<std::string_view, bool> kCases[] = {
      // What clients send: names, addresses, ports, and nothing where there is no authority.
      {"localhost", true},
      {"localhost:8080", true},
      {"Vozida.example.", true},
      {"192.0.2.10", true},
      {"192.0.2.10:443", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[2001:db8::ffff:192.0.2.1]:80", true},
      {"[v1.fe80::a+en0]", true},
      {"%2Frun%2Fsock", true},
      {"a:", true},
      {"", true},
      {"!$&'()*+,;=-._~", true},
      // A list, white space, a second port, a port or an escape that is no number.
      {"a, b", false},
      {"a b", false},
      {" a", false},
      {"a\t", false},
      {"a:80:81", false},
      {"a:8o", false},
      {"a:+80", false},
      {"a%zz", false},
      {"a%2", false},
      // A user, a path, a query, a fragment or a character that no host holds.
      {"user@a", false},
      {"a/b", false},
      {"a?b", false},
      {"a#b", false},
      {"a\"b", false},
      {"é.example", false},
      {std::string_view("a\0b", 3), false},
      // Brackets hold an IPv6 address or a later form, whole, and nothing else.
      {"[::1", false},
      {"::1", false},
      {"[::1]x", false},
      {"[::1]:", true},
      {"[::1]:80x", false},
      {"[]", false},
      {"[192.0.2.1]", false},
      {"[::1%25eth0]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[v1.]", false},
      {"[vx.a]", false},
      {"a]", false},
      {"[a]", false},
  };
  for (const auto& [text, valid] : kCases) EXPECT_EQ(IsHost(text), valid) << text;
}

}  // namespace
}  // namespace tovak::http::wire

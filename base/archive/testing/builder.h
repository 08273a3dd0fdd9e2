// Archives for tests: test::TarGz({{"app/"}, {"app/run", "#!/bin/sh\n", 0755}}).

#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::test {

// A name that ends in "/" is a directory. Names are stored as given, hostile ones too.
struct TarMember {
  std::string name;
  std::string content{};
  int mode = 0644;
  std::string symlink_to{};
};

std::string Tar(const std::vector<TarMember>& members);
std::string TarGz(const std::vector<TarMember>& members);

// The entries of a zip archive by name. Throws when it is damaged or unfinished.
std::map<std::string, std::string> Unzip(std::string_view zip);

}  // namespace tovak::test

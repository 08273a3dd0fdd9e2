/*
 * Answers questions about the process's surroundings from the C environment, uname, /proc and the
 * account databases. User and group lookups share one loop that grows a buffer until the record
 * fits, then copy what they need out of it.
 */
#include "base/os/env.h"

#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "base/os/file.h"

namespace tovak::os {
namespace {

// Calls one of the getpwnam_r family, whose record points into `storage`. False for no such entry.
template <typename Key, typename Record>
Result<bool> lookUp(int (*find)(Key, Record*, char*, size_t, Record**), Key key, Record& record,
                    std::vector<char>& storage) {
  // ERANGE means that the buffer is too small for the entry, so 1,024 bytes become 2,048, then
  // 4,096, until it fits.
  for (storage.resize(1024);; storage.resize(2 * storage.size())) {
    Record* found = nullptr;
    int code = find(key, &record, storage.data(), storage.size(), &found);
    // A zero code with a null result is how these functions report that no entry matches.
    if (code == 0) return found != nullptr;
    if (code != ERANGE) return Fail(Error::FromErrno(code));
  }
}

template <typename Key>
Result<User> lookUpUser(int (*find)(Key, passwd*, char*, size_t, passwd**), Key key) {
  passwd user{};
  std::vector<char> storage;
  if (!TRY(lookUp(find, key, user, storage), "user: lookup {}", key)) {
    return Fail("user: unknown user {}", key);
  }
  // The members of User are strings of their own, because the passwd fields point into storage,
  // which is freed on return.
  return User{user.pw_name, user.pw_uid, user.pw_gid, user.pw_dir, user.pw_shell};
}

}  // namespace

std::string Getenv(const std::string& name, std::string_view fallback) {
  std::string value = LookupEnv(name).value_or("");
  return value.empty() ? std::string(fallback) : value;
}

std::optional<std::string> LookupEnv(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

std::vector<std::string> Environ() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::string TempDir() { return Getenv("TMPDIR", "/tmp"); }

Result<std::string> Hostname() {
  utsname system{};
  if (uname(&system) != 0) return FailErrno("uname");
  return system.nodename;
}

Result<std::string> Executable() {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string path = TRY(ReadLink("/proc/self/exe"));
  // Linux adds this suffix to the link once the program's file has been unlinked, for example by
  // an upgrade while it runs.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

Result<User> LookupUser(const std::string& name) { return lookUpUser(getpwnam_r, name.c_str()); }

Result<User> LookupUser(uid_t uid) { return lookUpUser(getpwuid_r, uid); }

Result<gid_t> LookupGroup(const std::string& name) {
  group found{};
  std::vector<char> storage;
  if (!TRY(lookUp(getgrnam_r, name.c_str(), found, storage), "group: lookup {}", name)) {
    return Fail("group: unknown group {}", name);
  }
  return found.gr_gid;
}

}  // namespace tovak::os

// SSH keys. Private to this folder, like every header that shows libssh.

#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace tovak::sshd {

// Owns one of libssh's objects: Owned<ssh_key, ssh_key_free>.
template <typename Handle, void (*kFree)(Handle)>
using Owned =
    std::unique_ptr<std::remove_pointer_t<Handle>, std::integral_constant<void (*)(Handle), kFree>>;

using Key = Owned<ssh_key, ssh_key_free>;

// The type and the public material, in base64: equal exactly for equal keys. Empty on failure.
std::string WireEncoding(ssh_key key);

// The wire encoding of the first key in a text of authorized_keys lines.
Result<std::string> ParseAuthorizedKey(std::string_view text);

// A file that holds no key is replaced; one that cannot be read is an error.
Result<Key> LoadOrCreateHostKey(const std::string& path);

}  // namespace tovak::sshd

// The failures that every registry knows. The kinds here are those that no other folder defines;
// mark an error with one to have it described.

#pragma once

#include "core/cmd/ovix/tqerror/tqerror.h"

namespace tovak::tqerror {

inline constexpr ErrorKind kErrConversion{"number conversion failed"};

inline constexpr ErrorKind kErrInvalidEmailType{"invalid email type"};
inline constexpr ErrorKind kErrMissingArguments{"missing arguments"};
inline constexpr ErrorKind kErrMissingUserEmail{"missing email for user."};
inline constexpr ErrorKind kErrInternal{"internal error"};

inline constexpr ErrorKind kErrShortWrite{"short write"};
inline constexpr ErrorKind kErrNoProgress{"repeated reads returned no data"};
inline constexpr ErrorKind kErrShortBuffer{"short buffer"};
inline constexpr ErrorKind kErrClosedPipe{"read or write on a closed pipe"};

inline constexpr ErrorKind kErrJsonSyntax{"json: syntax error"};
inline constexpr ErrorKind kErrJsonUnsupportedValue{"json: unsupported value"};
inline constexpr ErrorKind kErrJsonUnsupportedType{"json: unsupported type"};
inline constexpr ErrorKind kErrJsonInvalidUtf8{"json: invalid UTF-8"};
inline constexpr ErrorKind kErrJsonWrongType{"json: value of the wrong type"};
inline constexpr ErrorKind kErrJsonEncoder{"json: encoder failed"};
inline constexpr ErrorKind kErrJsonField{"json: field cannot be set"};

inline constexpr ErrorKind kErrAddressSyntax{"address does not parse"};
inline constexpr ErrorKind kErrDnsConfig{"bad DNS configuration"};
inline constexpr ErrorKind kErrInvalidAddress{""};
inline constexpr ErrorKind kErrAddress{"bad address"};
inline constexpr ErrorKind kErrClosedConnection{"use of closed network connection"};

inline constexpr ErrorKind kErrSystemRoots{"x509: system roots are unavailable"};
inline constexpr ErrorKind kErrUnsupportedAlgorithm{"x509: unsupported algorithm"};
inline constexpr ErrorKind kErrIncorrectPassword{"x509: decryption password incorrect"};

inline Error InvalidEmailTypeError(std::string_view type) {
  return {kErrInvalidEmailType, fmt::format("invalid email type: {}", type)};
}

Registry WithFamilies();

}  // namespace tovak::tqerror

#include "core/cmd/ovix/tqerror/families.h"

#include "base/crypto/x509.h"
#include "base/net/socket.h"
#include "base/text/text.h"
#include "core/pkg/queryb/error.h"

namespace tovak::tqerror {
namespace {

constexpr bool kReport = true;

struct Row {
  const ErrorKind& key;
  std::string_view kind;
  const char* format;
  bool should_report = false;
};

constexpr Row kTypes[] = {
    {kErrInvalidEmailType, kBadUserInput, "{}"},
    {kErrMissingArguments, kBadUserInput, "{}"},
    {kErrMissingUserEmail, kEmailError, "{}"},
    {kErrInternal, kUndefined, "{}", kReport},

    {kErrJsonSyntax, kBadUserInput, "json syntax error: {}"},
    {kErrJsonUnsupportedValue, kBadUserInput, "unsupported type: {}", kReport},
    {kErrJsonUnsupportedType, kBadUserInput, "unsupported type: {}", kReport},
    {kErrJsonInvalidUtf8, kBadUserInput, "json error: invalid utf8", kReport},
    {kErrJsonWrongType, kBadUserInput, "json unmarshal error"},
    {kErrJsonEncoder, kBadUserInput, "json marshaller error"},
    {kErrJsonField, kBadUserInput, "json error: {}"},

    {net::kErrNoSuchHost, kNetworkError, "DNS error: {}"},
    {kErrAddressSyntax, kNetworkError, "network parse error: {}", kReport},
    {net::kErrNetwork, kNetworkError, "network op error: {}"},
    {kErrDnsConfig, kNetworkError, "DNS config error: {}", kReport},
    {kErrAddress, kNetworkError, "network address error: {}"},

    {queryb::kErrMissingValues, kBadUserInput, "missing user inputs error", kReport},
    {queryb::kErrMissingTable, kBadUserInput, "missing user inputs error", kReport},
    {queryb::kErrMissingColumns, kBadUserInput, "missing user inputs error", kReport},

    {crypto::kErrHostname, kCertificateError, "certificate error: {}"},
    {crypto::kErrConstraintViolation, kCertificateError, "certificate error: {}"},
    {crypto::kErrCertificateInvalid, kCertificateError, "certificate error: {}"},
    {crypto::kErrInsecureAlgorithm, kCertificateError, "certificate error: {}"},
    {kErrSystemRoots, kCertificateError, "certificate error: {}"},
    {crypto::kErrUnknownAuthority, kCertificateError, "certificate error: {}"},
};

constexpr Row kErrors[] = {
    {kErrShortWrite, kIoError, "io error: {}"},
    {kErrNoProgress, kIoError, "io error: {}"},
    {kErrShortBuffer, kIoError, "io error: {}"},
    {net::kErrUnexpectedEof, kIoError, "io error: {}"},
    {kErrClosedPipe, kIoError, "io error: {}"},

    {kErrInvalidAddress, kNetworkError, "invalid network address error: {}", kReport},
    {kErrClosedConnection, kNetworkError, "network error: {}", kReport},

    {kErrUnsupportedAlgorithm, kCertificateError, "certificate error: {}", kReport},
    {kErrIncorrectPassword, kCertificateError, "certificate error: incorrect passphrase"},
};

// base/text fails as `parsing "12a": invalid syntax`.
Tqerror describeConversion(const Error& error) {
  auto opening = text::Cut(error.message(), "parsing \"");
  auto number = opening ? text::CutLast(opening->second, "\": ") : std::nullopt;
  if (number && error.Is(text::kErrSyntax)) {
    return {error, kBadUserInput, fmt::format("{} is not an integer number", number->first)};
  }
  if (error.Is(text::kErrRange))
    return {error, kBadUserInput, std::string(text::kErrRange.message)};
  return {error, kBadUserInput, fmt::format("conversion error: {}", text::Quote(error.message())),
          kReport};
}

}  // namespace

Registry WithFamilies() {
  Registry registry;
  for (const ErrorKind* type : {&text::kErrSyntax, &text::kErrRange, &kErrConversion}) {
    registry.RegisterType(*type, describeConversion);
  }
  for (const Row& row : kTypes) {
    registry.RegisterType(row.key, Template(row.kind, row.format, row.should_report));
  }
  for (const Row& row : kErrors) {
    registry.RegisterError(row.key, Template(row.kind, row.format, row.should_report));
  }
  for (const char* text :
       {"cloud provider cannot be disabled as its related to an existing mapping",
        "cannot delete a cloud provider that has mappings attached to it"}) {
    registry.RegisterString(text, Template(kInvalidOperation, "{}"));
  }
  registry.RegisterStartWith("failed to get provider:",
                             Template(kIoError, "server was unreachable"));
  return registry;
}

}  // namespace tovak::tqerror

// Obtains a server certificate from the cloud's enrolment service.

#pragma once

#include <string>

#include "base/http/client.h"
#include "base/sync/context.h"

namespace tovak::certer {

struct Issued {
  std::string certificate_pem;  // As the service sent it; there may be several blocks.
  std::string key_pem;
};

// Makes a key, submits a request for `common_name` and polls for up to ten minutes.
//
// While the request is pending, its id and key are kept in "<state_prefix>.state". After a crash or
// a cancellation, the next call for the same name goes on from there. Calls with one prefix must
// take turns. A null `client` is one that uses no proxy.
Result<Issued> RequestCertificate(const Context& ctx, const http::Client* client,
                                  const std::string& common_name, const std::string& state_prefix,
                                  const std::string& base_url, Clock& clock = SystemClock());

}  // namespace tovak::certer

// Why a request failed, and what the operator is told about it.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"

namespace tovak::tolvi {

// Travels inside every Error of the API client: error.Detail<ApiError>().
struct ApiError {
  enum class Kind : uint8_t {
    kNetwork,          // No answer, or none in time.
    kDecode,           // An answer that is not the expected record.
    kStream,           // An event stream broke.
    kServer,           // A status outside 200 to 299.
    kInvalidResponse,  // An event that is not the expected record.
    kConfig,           // A request refused before sending, or an answer that makes no sense.
  };

  Kind kind;
  std::string message;
  int status = 0;  // Of kServer.
};

// Fails with the error's full text, such as "Server error (409) - <message>".
Failure fail(ApiError error);

// The error for a reply of this status and body.
ApiError server_error(int status, std::string_view body);

// vozida's list of validation problems, with field paths replaced by the screens' labels.
std::vector<std::string> validation_details(const json::Value& reply);

// What screens show of an error. One that did not come from the client is shown as it is.
std::string user_message(const Error& error);

// None for a success.
template <typename T>
std::optional<std::string> failure_message(const Result<T>& result) {
  if (result) return std::nullopt;
  return user_message(result.error());
}

enum class UnavailableService : uint8_t { kKorvend, kVozida };

// The service that an error, or its user message, shows to be down.
std::optional<UnavailableService> unavailable_service(const Error& error);
std::optional<UnavailableService> unavailable_service_from_message(std::string_view message);

}  // namespace tovak::tolvi

// Where one message ends and the next begins does not depend on how the bytes arrive, which is what
// request smuggling would need.

#include "base/http/wire.h"
#include "fuzz/fuzz.h"

namespace tovak::fuzz {
namespace {

enum class Side { kServer, kClient };

// In a form that can be compared.
Result<std::string> readMessage(http::wire::Reader& reader, Side side) {
  const Context ctx;
  const http::wire::Head head =
      TRY(side == Side::kServer ? reader.ReadRequest(ctx) : reader.ReadResponse(ctx, false));
  std::string message = fmt::format("{} {} {}\n", head.method, head.target, head.status);
  http::wire::AppendFields(message, head.headers);

  std::array<char, 64> buffer;
  uint64_t body_size = 0;
  while (const size_t size = TRY(reader.ReadBody(ctx, buffer))) {
    message.append(buffer.data(), size);
    body_size += size;
  }
  Require(reader.Finished() && head.body_size.value_or(body_size) == body_size);
  return message;
}

std::vector<std::string> readAll(std::string_view input, Side side, size_t piece_size) {
  ScriptedConn conn(input, piece_size);
  http::wire::Reader reader(conn);
  std::vector<std::string> messages;
  while (auto message = readMessage(reader, side)) messages.push_back(*std::move(message));
  return messages;
}

}  // namespace

void Fuzz(std::string_view input) {
  for (const Side side : {Side::kServer, Side::kClient}) {
    Require(readAll(input, side, SIZE_MAX) == readAll(input, side, 3));
  }
}

}  // namespace tovak::fuzz

/*
 * Stores header fields and reads bodies. Headers is a plain list searched from the front, so
 * repeated fields and their order are kept. A Body is either a string with a position or a source
 * that is called for more, and Read hides the difference from the rest. ReadAll builds on
 * ReadUpTo, which asks the meter as it gathers bytes, while CopyTo holds one piece at a time and
 * does not ask it.
 */
#include "base/http/message.h"

#include <algorithm>

#include "base/crypto/encoding.h"
#include "base/text/text.h"

namespace tovak::http {
namespace {

constexpr std::pair<int, std::string_view> kStatusTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {507, "Insufficient Storage"},
};

// Also what a body held in memory is counted ahead of what it holds.
constexpr size_t kPieceSize = 32 << 10;

// The predicate keeps only a view of the name, so it must not outlive it. Lengths are compared
// first, which spares most fields the slower comparison.
auto named(std::string_view name) {
  return [name](const Headers::Field& field) {
    return field.first.size() == name.size() &&
           (field.first == name || text::EqualFold(field.first, name));
  };
}

}  // namespace

std::string_view StatusText(int status) {
  for (const auto& [code, text] : kStatusTexts) {
    if (code == status) return text;
  }
  return {};
}

std::string Headers::Get(std::string_view name) const {
  const auto found = std::ranges::find_if(fields_, named(name));
  // A field with an empty value looks the same as a missing one; Has tells them apart.
  return found == fields_.end() ? "" : found->second;
}

bool Headers::Has(std::string_view name) const { return std::ranges::any_of(fields_, named(name)); }

std::vector<std::string> Headers::List(std::string_view name) const {
  std::vector<std::string> items;
  for (const Field& field : fields_) {
    if (!named(name)(field)) continue;
    // Lines "a, ,b" and "c" give "a", "b" and "c": blank items are dropped.
    for (std::string_view item : text::Split(field.second, ",")) {
      if (item = text::TrimSpace(item); !item.empty()) items.emplace_back(item);
    }
  }
  return items;
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Removes every line of that name, so the field moves to the end. Neither argument may be a view
  // into a field that is removed here.
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(name, value);
}

void Headers::Remove(std::string_view name) { std::erase_if(fields_, named(name)); }

std::string BasicAuth(std::string_view user, std::string_view password) {
  // "u" and "p" give "Basic dTpw". The receiver splits at the first colon, so a password may
  // contain one but a user name may not.
  return "Basic " + crypto::Base64Encode(fmt::format("{}:{}", user, password));
}

Result<size_t> Body::Read(std::span<char> buffer) {
  // Here 0 says nothing about the end of the body, and the source is not called.
  if (buffer.empty()) return 0;
  if (source_) return source_(buffer);
  const size_t count = bytes_.copy(buffer.data(), buffer.size(), position_);
  position_ += count;
  return count;
}

Result<std::string> Body::ReadAll(size_t limit) {
  if (size_ && *size_ > limit) return Fail(kErrBodyTooLarge);
  auto bytes = TRY(ReadUpTo(limit));
  char more;
  // A full read may have stopped short of the end, so one more byte is tried. With a limit of 5, a
  // body of 5 bytes finds nothing there and passes, and one of 6 fails.
  if (bytes.size() == limit && TRY(Read({&more, 1})) > 0) return Fail(kErrBodyTooLarge);
  return bytes;
}

Result<std::string> Body::ReadUpTo(size_t count) {
  std::string bytes;
  // Room that is never written to costs nothing, so a body that arrives slowly is counted by what
  // has come.
  if (size_) bytes.reserve(std::min<uint64_t>(*size_, count));
  // Keeps the meter from being asked for more than the body announced: 10 bytes count as 10, not
  // as a whole piece.
  const size_t most = size_ ? std::min<uint64_t>(*size_, count) : count;
  size_t metered = 0;
  char piece[kPieceSize];
  while (true) {
    const size_t room = std::min(sizeof piece, count - bytes.size());
    // Asks before reading, and only for the growth. With no announced length and a large `count`,
    // the first request is for 32 KiB; if 1 KiB arrives, the next is for 1 KiB more.
    if (const size_t needed = std::min(most, bytes.size() + room); meter_ && needed > metered) {
      TRY(meter_(needed - metered));
      metered = needed;
    }
    // Once `count` bytes are held, `room` is 0 and Read returns 0, which ends the loop without
    // touching the source.
    const size_t size = TRY(Read({piece, room}));
    if (size == 0) break;
    bytes.append(piece, size);
  }
  return bytes;
}

Result<void> Body::CopyTo(const std::function<Result<void>(std::string_view)>& sink) {
  // Each piece overwrites the last, so `sink` must not keep its view after it returns.
  char piece[kPieceSize];
  while (const size_t size = TRY(Read(piece))) TRY(sink({piece, size}));
  return {};
}

bool Body::Rewind() {
  position_ = 0;
  return !source_;
}

}  // namespace tovak::http

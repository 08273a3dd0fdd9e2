/*
 * Writes server-sent events into a reply and reads them back out of a body. A writer claims its
 * stream once, at construction; each event or comment after that is written whole, then flushed. A
 * reader cuts lines from a buffer that lasts between calls and gathers their fields until a blank
 * line completes an event.
 */
#include "base/http/event_stream.h"

#include "base/text/text.h"

namespace tovak::http {
namespace {

constexpr size_t kMaxEventSize = 16 << 20;
constexpr ErrorKind kErrEventTooLarge{"event too large"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// `text` behind `prefix` on each of its lines.
std::string field(std::string_view prefix, std::string_view text) {
  // CRLF goes first, or it would count as two breaks. With the prefix "data: ", "a\r\nb" becomes
  // "data: a\ndata: b\n", so no line of the text can pass for another field.
  const std::string lines = text::ReplaceAll(text::ReplaceAll(text, "\r\n", "\n"), "\r", "\n");
  return fmt::format("{}{}\n", prefix, text::ReplaceAll(lines, "\n", fmt::format("\n{}", prefix)));
}

}  // namespace

EventWriter::EventWriter(ResponseWriter& reply, Opening opening)
    : reply_(reply), open_(reply.BeginStream()) {
  if (!open_) {
    reply.Error(503, "Too many event streams");
    reply.Flush();
    return;
  }
  reply.headers().Set("Content-Type", "text/event-stream");
  reply.headers().Set("Cache-Control", "no-cache");
  reply.headers().Set("Connection", "keep-alive");
  reply.headers().Set("Access-Control-Allow-Origin", "*");
  // Whether the client is still there is for the first event to find out.
  if (opening == Opening::kAtOnce) (void)reply.Flush();
}

bool EventWriter::Send(std::string_view name, std::string_view data) {
  if (!open_) return false;
  const std::string heading = name.empty() ? "" : field("event: ", name);
  return reply_.Write(heading + field("data: ", data) + '\n') && reply_.Flush();
}

bool EventWriter::Comment(std::string_view text) {
  if (!open_) return false;
  return reply_.Write(field(": ", text) + '\n') && reply_.Flush();
}

Result<std::optional<Event>> EventReader::Next() {
  Event event;
  while (const auto line = TRY(nextLine())) {
    if (!text::IsValidUtf8(*line)) return Fail("event stream is not valid UTF-8");
    if (line->empty() && !event.data.empty()) {
      // Each data line added a newline, so "a" and "b" are returned as "a\nb".
      event.data.pop_back();
      return event;
    }
    auto [name, value] = text::Cut(*line, ":").value_or(text::Halves(*line, ""));
    value = text::TrimPrefix(value, " ");
    // A blank line gets here only when no data was gathered; its empty value then clears the name,
    // so that it does not carry into the next event.
    if (line->empty() || name == "event") event.name = value;
    if (name == "data") event.data.append(value).push_back('\n');
    if (event.data.size() > kMaxEventSize) return Fail(kErrEventTooLarge);
  }
  return std::nullopt;
}

Result<std::optional<std::string>> EventReader::nextLine() {
  size_t searched = 0;
  while (true) {
    // A line ends at its CR without waiting to see whether an LF follows.
    if (!pending_.empty() && std::exchange(after_carriage_return_, false) && pending_[0] == '\n') {
      // The flag outlives an empty buffer, so an LF that comes only with a later read is still
      // dropped.
      pending_.erase(0, 1);
    }
    if (const size_t end = pending_.find_first_of("\r\n", searched); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      after_carriage_return_ = pending_[end] == '\r';
      pending_.erase(0, end + 1);
      if (std::exchange(at_start_, false))
        return std::string(text::TrimPrefix(line, kByteOrderMark));
      return line;
    }
    // The next search starts behind these bytes, which hold no line end.
    searched = pending_.size();
    if (searched > kMaxEventSize) return Fail(kErrEventTooLarge);
    char piece[4096];
    const size_t size = TRY(body_.Read(piece));
    if (size == 0) return std::nullopt;
    pending_.append(piece, size);
  }
}

}  // namespace tovak::http

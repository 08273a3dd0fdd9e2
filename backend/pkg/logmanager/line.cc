/*
 * Splits a line of output into timestamp, level and message. ParseLine first takes off the
 * timestamp with the reader that the format selects, then looks for the level in what remains.
 * Nothing here fails: an unrecognised timestamp or level stays in the message, and the time of
 * writing or INFO stands in for it. The message is a view into the caller's line and must not
 * outlive it.
 */
#include "backend/pkg/logmanager/line.h"

#include <algorithm>
#include <optional>

#include "backend/pkg/logdb/timestamp.h"
#include "base/text/text.h"

namespace tovak::logmanager {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr size_t kNone = std::string_view::npos;

// Whether `line` begins like `shape`, in which "9" is any digit and "_" any byte.
bool beginsLike(std::string_view line, std::string_view shape) {
  // A line shorter than the shape leaves ranges of unequal length, which never compare equal, so a
  // match also proves that the line is long enough.
  return std::ranges::equal(line.substr(0, shape.size()), shape, [](char c, char wanted) {
    return wanted == '9' ? text::IsDigit(c) : wanted == '_' || wanted == c;
  });
}

// What follows `count` bytes and perhaps one space.
std::string_view after(std::string_view line, size_t count) {
  return text::TrimPrefix(line.substr(count), " ");
}

std::optional<ParsedLine> extractBracketedTime(std::string_view line, const WriteTime& now) {
  constexpr std::string_view kShape = "[99:99:99:999]";
  if (!beginsLike(line, kShape)) return std::nullopt;
  const std::string_view today = std::string_view(now.stamp).substr(0, 10);
  // The date comes from the time of writing: "[12:34:56:789] ready" written on 2025/03/07 gives
  // "2025/03/07 12:34:56.789" and "ready". As the line itself has no date, dated stays false.
  return ParsedLine{
      .timestamp = fmt::format("{} {}.{}", today, line.substr(1, 8), line.substr(10, 3)),
      .message = after(line, kShape.size())};
}

std::optional<ParsedLine> extractISOTimestamp(std::string_view line, const Zone& zone) {
  const std::string_view token = line.substr(0, line.find_first_of(kBlanks));
  // A cheap test of length and separators before the real parsing. The shortest token it admits
  // has 20 characters, as in "2025-03-04T05:06:07Z".
  if (!beginsLike(token, "____-__-__T_________")) return std::nullopt;
  auto time = Time::Parse(token);
  if (!time) return std::nullopt;
  // The offset is converted to the log's zone: with UTC, 05:06:07.5+02:00 becomes 03:06:07.500.
  return ParsedLine{.timestamp = logdb::MillisecondText(*time, zone),
                    .dated = true,
                    .message = text::TrimLeft(line.substr(token.size()), kBlanks)};
}

std::optional<ParsedLine> extractLayoutTimestamp(std::string_view line, size_t length) {
  // The third digit limits the years to 2020 through 2099. The test for a dot keeps a line without
  // a fraction from losing text: in "2025/03/04 05:06:07 INFO start" the first 26 characters would
  // reach into the message. The size is tested first, which makes the indexing valid.
  const bool fits = line.size() >= length && beginsLike(line, "209_/__/__ __:__:") &&
                    line[2] >= '2' && (length != logdb::kMicrosecondTextSize || line[19] == '.');
  if (!fits) return std::nullopt;
  return ParsedLine{.timestamp = std::string(line.substr(0, length)),
                    .dated = true,
                    .message = after(line, length)};
}

std::optional<ParsedLine> extractTimestamp(std::string_view line, std::string_view mode,
                                           const WriteTime& now) {
  if (mode.empty() || mode == "none") return std::nullopt;
  if (mode == "time_bracketed") return extractBracketedTime(line, now);
  if (mode == "iso") return extractISOTimestamp(line, now.zone);
  return extractLayoutTimestamp(line, mode.size());
}

struct LevelToken {
  std::string_view token, level;
};

constexpr LevelToken kLetters[] = {{"D", "DEBUG"}, {"E", "ERROR"}, {"I", "INFO"}, {"W", "WARN"}};
constexpr LevelToken kBracketedWords[] = {
    {"[INFO]", "INFO"},   {"[WARN]", "WARN"},   {"[WARNING]", "WARN"}, {"[DEBUG]", "DEBUG"},
    {"[ERROR]", "ERROR"}, {"[FATAL]", "FATAL"}, {"[TRACE]", "TRACE"},
};
// FATAL and PANIC are stored as ERROR here, while kBracketedWords keeps FATAL as a level of its
// own.
constexpr LevelToken kWords[] = {
    {"INFO", "INFO"},   {"WARN", "WARN"},   {"WARNING", "WARN"}, {"DEBUG", "DEBUG"},
    {"ERROR", "ERROR"}, {"FATAL", "ERROR"}, {"PANIC", "ERROR"},  {"TRACE", "TRACE"},
};
// The gravest first: it wins wherever it stands in the line.
constexpr LevelToken kMarkers[] = {
    {"ERROR:", "ERROR"}, {"WARNING:", "WARN"}, {"WARN:", "WARN"},
    {"INFO:", "INFO"},   {"DEBUG:", "DEBUG"},  {"TRACE:", "TRACE"},
};

void takePrefix(ParsedLine& line, std::span<const LevelToken> tokens) {
  for (const auto& [token, level] : tokens) {
    if (!line.message.starts_with(token)) continue;
    line.level = level;
    line.message = after(line.message, token.size());
    return;
  }
}

// The first word counts in any case but needs a blank behind it; markers must be in capitals and
// may stand anywhere. Text before a marker is dropped: "db WARN: low memory" becomes WARN with
// "low memory".
void takeWord(ParsedLine& line) {
  auto take = [&](std::string_view level, size_t end) {
    line.level = level;
    line.message = text::TrimLeft(line.message.substr(end), kBlanks);
  };
  if (const size_t end = line.message.find_first_of(kBlanks); end != kNone) {
    const std::string word = text::ToUpper(line.message.substr(0, end));
    const auto* known = std::ranges::find(kWords, word, &LevelToken::token);
    if (known != std::end(kWords)) return take(known->level, end);
  }
  for (const auto& [marker, level] : kMarkers) {
    const size_t start = line.message.find(marker);
    if (start != kNone) return take(level, start + marker.size());
  }
}

void extractLevel(ParsedLine& line, std::string_view mode) {
  if (mode == "letter") {
    // "Warning issued" starts with a W followed by a letter, so it is left whole. "W low memory"
    // is taken as WARN, and so is a lone "W", with an empty message.
    const bool ordinary_word = line.message.size() > 1 && text::IsLetter(line.message[1]);
    if (!ordinary_word) takePrefix(line, kLetters);
  } else if (mode == "bracketed_word") {
    takePrefix(line, kBracketedWords);
  } else if (mode == "word") {
    takeWord(line);
  }
}

}  // namespace

ParsedLine ParseLine(std::string_view line, const FormatConfig& format, const WriteTime& now) {
  auto parsed = extractTimestamp(line, format.timestamp, now);
  if (!parsed) parsed = ParsedLine{.timestamp = now.stamp, .message = line};
  extractLevel(*parsed, format.level);
  return *std::move(parsed);
}

}  // namespace tovak::logmanager

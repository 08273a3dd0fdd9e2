#include "vozida/internal/services/diagnostics/redact.h"

#include "base/crypto/hash.h"
#include "base/text/regex.h"

namespace tovak::vozida::diagnostics {
namespace {

using text::Regex;

constexpr char kRedactedKey[] = "<redacted:private-key>";
constexpr char kKeyBegin[] = "-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----";
constexpr char kKeyEnd[] = "-----END [A-Z0-9 ]*PRIVATE KEY-----";

// Applied in this order. The one group of each is the secret.
constexpr const char* kSecrets[] = {
    // Bearer tokens.
    R"((?i)bearer\s+([a-z0-9._~+/-]+=*))",
    // JSON Web Tokens.
    R"(\b(eyJ[\w-]+\.[\w-]+\.[\w-]*))",
    // The values of keys with a telling name.
    (R"((?i)(?:password|passwd|secret|token|api[_-]?key|private[_-]?key|license|credential))"
     R"([\w.-]*"?\s*[:=]\s*"?([^"\s,}\]]+))"),
    // Passwords in URLs, which may hold an "@" themselves.
    R"(\w://[^\s/:"]*:([^\s/"]+)@)",
};

struct Patterns {
  Regex key_begin = Regex::OverBytes(kKeyBegin);
  Regex key_end = Regex::OverBytes(kKeyEnd);
  Regex key_block = Regex::OverBytes(fmt::format("(?s){}.*?{}", kKeyBegin, kKeyEnd));
  // Clears the great majority of lines in one pass.
  Regex anything =
      Regex::OverBytes(fmt::format("{}|(?:{})", kKeyBegin, fmt::join(kSecrets, ")|(?:")));
  std::vector<Regex> secrets;

  Patterns() {
    for (const char* pattern : kSecrets) secrets.push_back(Regex::OverBytes(pattern));
  }
};

// Compiled for the first bundle, since most runs of the agent never make one.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

std::string fingerprint(std::string_view secret) {
  return fmt::format("<redacted:sha256={}>", crypto::Sha256Hex(secret).substr(0, 6));
}

}  // namespace

std::string Redactor::Text(std::string_view text) {
  std::string out = patterns().key_block.ReplaceAll(text, [&](const Regex::Groups&) {
    ++count_;
    return kRedactedKey;
  });
  auto conceal = [&](const Regex::Groups& match) {
    std::string whole(match[0]);
    const std::string_view secret = match[1];
    if (secret.starts_with("<redacted:")) return whole;
    ++count_;
    return whole.replace(secret.data() - match[0].data(), secret.size(), fingerprint(secret));
  };
  for (const Regex& rule : patterns().secrets) out = rule.ReplaceAll(out, conceal);
  return out;
}

std::optional<std::string_view> LineRedactor::Line(std::string_view line) {
  if (in_key_) {
    in_key_ = !patterns().key_end.Matches(line);
    return std::nullopt;
  }
  if (!patterns().anything.Matches(line)) return line;
  if (!patterns().key_begin.Matches(line)) return redacted_ = redactor_.Text(line);
  ++redactor_.count_;
  in_key_ = !patterns().key_end.Matches(line);
  return kRedactedKey;
}

}  // namespace tovak::vozida::diagnostics

/*
 * Splits the text of an expression into tokens, one call of Next at a time, up to the end token.
 * Next skips blanks, marks the start and lets the first character choose the rule; the token then
 * spans from the start to the position. Tokens view the source text, which must outlive them, and
 * only literals carry a value.
 */
#include "backend/pkg/expr/lexer.h"

#include "base/text/text.h"

namespace tovak::expr {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// The longer of two symbols that begin alike comes first.
constexpr std::string_view kSymbols[] = {"==", "!=", "<=", ">=", "&&", "||", "??", "<", ">",
                                         "!",  "+",  "-",  "*",  "/",  "%",  "?",  ":", ".",
                                         ",",  "(",  ")",  "[",  "]",  "{",  "}"};

bool isNameCharacter(char c) { return text::IsLetter(c) || text::IsDigit(c) || c == '_'; }

class Lexer {
 public:
  explicit Lexer(std::string_view source) : source_(source) {}

  Result<Token> Next() {
    skipWhile([](char c) { return kBlanks.contains(c); });
    start_ = position_;
    // Tested by position, because peek gives a null character at the end and also for one that
    // stands in the text.
    if (position_ == source_.size()) return token(Token::Kind::kEnd);

    char first = peek();
    // Digits are tested before names, as isNameCharacter accepts them too.
    if (text::IsDigit(first)) return number();
    if (first == '"' || first == '\'') return quoted();
    if (isNameCharacter(first)) {
      skipWhile(isNameCharacter);
      return token(Token::Kind::kName);
    }
    for (std::string_view symbol : kSymbols) {
      if (!source_.substr(position_).starts_with(symbol)) continue;
      position_ += symbol.size();
      return token(Token::Kind::kSymbol);
    }
    return fail("unexpected character");
  }

 private:
  char peek(size_t ahead = 0) const {
    return position_ + ahead < source_.size() ? source_[position_ + ahead] : '\0';
  }

  // The predicate must refuse the null character that peek gives at the end, or the loop would not
  // stop.
  void skipWhile(bool (*belongs)(char)) {
    while (belongs(peek())) position_++;
  }

  std::string_view taken() const { return source_.substr(start_, position_ - start_); }

  Token token(Token::Kind kind, json::Value value = nullptr) const {
    return {kind, taken(), start_ + 1, std::move(value)};
  }

  Failure fail(std::string_view what) const { return Fail("{} at column {}", what, start_ + 1); }

  Result<Token> number() {
    skipWhile(text::IsDigit);
    if (peek() == '.' && text::IsDigit(peek(1))) {
      position_++;
      skipWhile(text::IsDigit);
    }
    if ((peek() == 'e' || peek() == 'E') && (peek(1) == '+' || peek(1) == '-')) position_ += 2;
    // Takes in any letters that follow, so 12ab is one malformed number and not 12 and a name. It
    // also reads the e3 of 1e3.
    skipWhile(isNameCharacter);

    if (text::IsDigits(taken())) {
      auto integer = text::ParseInt64(taken());
      if (!integer) return fail("integer out of range");
      return token(Token::Kind::kLiteral, *integer);
    }
    auto real = text::ParseFloat(taken());
    if (!real) return fail("malformed number");
    return token(Token::Kind::kLiteral, *real);
  }

  Result<Token> quoted() {
    // The two texts pair up by index: t is third in one, and the tab is third in the other.
    constexpr std::string_view kEscapes = "nrt\\'\"";
    constexpr std::string_view kMeanings = "\n\r\t\\'\"";

    const char quote = source_[position_++];
    std::string value;
    while (position_ < source_.size()) {
      char c = source_[position_++];
      if (c == quote) return token(Token::Kind::kLiteral, std::move(value));
      if (c == '\\') {
        // A backslash at the very end looks up a null character, which is not among the escapes,
        // so it fails here.
        size_t escape = kEscapes.find(peek());
        if (escape == std::string_view::npos) return fail("unknown escape in text");
        c = kMeanings[escape];
        position_++;
      }
      value += c;
    }
    return fail("unterminated text");
  }

  std::string_view source_;
  size_t start_ = 0;
  size_t position_ = 0;
};

}  // namespace

Result<std::vector<Token>> Tokenize(std::string_view source) {
  Lexer lexer(source);
  std::vector<Token> tokens;
  do {
    tokens.push_back(TRY(lexer.Next()));
  } while (tokens.back().kind != Token::Kind::kEnd);
  return tokens;
}

}  // namespace tovak::expr

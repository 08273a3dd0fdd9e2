/*
 * Keeps an error as a chain of immutable links, newest first, which copies share. Whatever changes
 * an error puts a new link in front and leaves the old chain as it was, so other holders notice
 * nothing. The front link carries the whole text, so reading the message needs no walk. Kinds and
 * details stay on the links that brought them, and a lookup goes from the front to the first
 * match.
 */
#include "base/error/error.h"

#include <cctype>
#include <system_error>

namespace tovak {

// A link is tagged with the address of a kind, or of the type of its detail, or with nothing.
struct Error::Link {
  std::string message;
  std::shared_ptr<const Link> cause;
  const void* tag = nullptr;
  std::shared_ptr<const void> detail;

  const Link* Find(const void* wanted) const {
    const Link* link = this;
    while (link && link->tag != wanted) link = link->cause.get();
    return link;
  }
};

namespace {

// A type of its own, so that its tag is distinct and a plain int detail is never taken for an
// error number.
struct SystemCode {
  int value;
};

}  // namespace

Error::Error(std::string message)
    : link_(std::make_shared<Link>(Link{.message = std::move(message)})) {}

Error::Error(const ErrorKind& kind) : Error(kind, std::string(kind.message)) {}

Error::Error(const ErrorKind& kind, std::string message)
    : link_(std::make_shared<Link>(Link{.message = std::move(message), .tag = &kind})) {}

Error Error::FromErrno(int code) {
  std::string text = std::generic_category().message(code);
  // A first letter is lowered only if a lower-case one follows: "No such" becomes "no such", while
  // a word in capitals keeps its form.
  if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return Error(std::move(text)).With(SystemCode{code});
}

const std::string& Error::message() const { return link_->message; }

Error Error::Wrap(std::string_view context) const {
  return Reword(fmt::format("{}: {}", context, message()));
}

Error Error::Reword(std::string message) const {
  return Error(std::make_shared<Link>(Link{.message = std::move(message), .cause = link_}));
}

Error Error::Mark(const ErrorKind& kind) const { return attach(&kind, nullptr); }

Error Error::Also(const Error& other) const {
  Error both = *this;
  for (const Link* link = other.link_.get(); link; link = link->cause.get()) {
    // What is already found is skipped, so this error's own detail wins over the other's, and of
    // two in the other the newer one.
    if (link->tag && !both.link_->Find(link->tag)) both = both.attach(link->tag, link->detail);
  }
  return both;
}

bool Error::Is(const ErrorKind& kind) const { return link_->Find(&kind) != nullptr; }

int Error::Errno() const {
  const auto* code = Detail<SystemCode>();
  return code ? code->value : 0;
}

Error Error::attach(const void* tag, std::shared_ptr<const void> detail) const {
  return Error(std::make_shared<Link>(Link{message(), link_, tag, std::move(detail)}));
}

const void* Error::find(const void* tag) const {
  const Link* link = link_->Find(tag);
  return link ? link->detail.get() : nullptr;
}

Failure Fail(Error error) { return Failure(std::move(error)); }

Failure error_internal::Fail(fmt::string_view format, fmt::format_args args) {
  return Failure(Error(fmt::vformat(format, args)));
}

Failure error_internal::Fail(const Error& cause, fmt::string_view format, fmt::format_args args) {
  return Failure(cause.Wrap(fmt::vformat(format, args)));
}

}  // namespace tovak

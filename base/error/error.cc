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
};

namespace {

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

bool Error::Is(const ErrorKind& kind) const {
  for (const Link* link = link_.get(); link; link = link->cause.get()) {
    if (link->tag == &kind) return true;
  }
  return false;
}

int Error::Errno() const {
  const auto* code = Detail<SystemCode>();
  return code ? code->value : 0;
}

Error Error::attach(const void* tag, std::shared_ptr<const void> detail) const {
  return Error(std::make_shared<Link>(Link{message(), link_, tag, std::move(detail)}));
}

const void* Error::find(const void* tag) const {
  for (const Link* link = link_.get(); link; link = link->cause.get()) {
    if (link->tag == tag) return link->detail.get();
  }
  return nullptr;
}

Failure Fail(Error error) { return Failure(std::move(error)); }

Failure error_internal::Fail(fmt::string_view format, fmt::format_args args) {
  return Failure(Error(fmt::vformat(format, args)));
}

Failure error_internal::Fail(const Error& cause, fmt::string_view format, fmt::format_args args) {
  return Failure(cause.Wrap(fmt::vformat(format, args)));
}

}  // namespace tovak

// Errors are values: a function that can fail returns Result<T>.
//
//   Result<Manifest> LoadManifest(const Path& path) {
//     auto text = TRY(os::ReadFile(path), "read manifest");  // "read manifest: <cause>"
//     if (text.empty()) return Fail("manifest {} is empty", path);
//     return json::Read<Manifest>(text);
//   }

#pragma once

#include <fmt/format.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tovak {

// An identity that callers can test for, however often the error was wrapped since. Kinds are
// compared by address:
//
//   inline constexpr ErrorKind kErrNotFound{"not found"};
//   return Fail(kErrNotFound);
//   if (!row && row.error().Is(kErrNotFound)) ...
struct ErrorKind {
  std::string_view message;
};

// A message and the chain of causes behind it. Immutable and cheap to copy.
class Error {
 public:
  explicit Error(std::string message);
  Error(const ErrorKind& kind);  // NOLINT: a kind is the plainest error of its kind.
  Error(const ErrorKind& kind, std::string message);

  // The system's description in lower case, as in "no such file or directory".
  static Error FromErrno(int code = errno);

  // The whole text, causes included.
  const std::string& message() const;

  // "<context>: <this error>".
  Error Wrap(std::string_view context) const;
  // Another text altogether, with this error still as its cause.
  Error Reword(std::string message) const;
  // The same text, which from now on is also of `kind`.
  Error Mark(const ErrorKind& kind) const;
  // The same text, which from now on also has the kinds and details of `other`.
  Error Also(const Error& other) const;
  // The same text, carrying a value for Detail<T>() to find.
  template <typename T>
  Error With(T detail) const {
    return attach(&kTypeTag<T>, std::make_shared<T>(std::move(detail)));
  }

  // These three look through the whole chain.
  bool Is(const ErrorKind& kind) const;
  int Errno() const;  // 0 when no system call was the cause.
  template <typename T>
  const T* Detail() const {
    return static_cast<const T*>(find(&kTypeTag<T>));
  }

 private:
  struct Link;
  template <typename T>
  static inline char kTypeTag = 0;

  explicit Error(std::shared_ptr<const Link> link) : link_(std::move(link)) {}
  Error attach(const void* tag, std::shared_ptr<const void> detail) const;
  const void* find(const void* tag) const;

  std::shared_ptr<const Link> link_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// Converts to a failed Result of any type.
using Failure = std::unexpected<Error>;

namespace error_internal {
Failure Fail(fmt::string_view format, fmt::format_args args);
Failure Fail(const Error& cause, fmt::string_view format, fmt::format_args args);
}  // namespace error_internal

// Fail("no such user: {}", name)
template <typename... Args>
Failure Fail(fmt::format_string<Args...> format, Args&&... args) {
  return error_internal::Fail(format, fmt::make_format_args(args...));
}

// Passes an error, or a kind, on as it is.
Failure Fail(Error error);

// Fail(cause, "open {}", path) fails as "open <path>: <cause>".
template <typename... Args>
Failure Fail(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return error_internal::Fail(cause, format, fmt::make_format_args(args...));
}

// FailErrno("open {}", path) fails as "open <path>: <description of errno>".
template <typename... Args>
Failure FailErrno(fmt::format_string<Args...> format, Args&&... args) {
  return error_internal::Fail(Error::FromErrno(), format, fmt::make_format_args(args...));
}

// Yields the value of a Result, or returns its error from the enclosing function. Further
// arguments are a format and its values, which wrap the error and are evaluated only then.
#define TRY(expression, ...)                                                              \
  ({                                                                                      \
    auto try_result = (expression);                                                       \
    if (!try_result) return ::tovak::Fail(try_result.error() __VA_OPT__(, ) __VA_ARGS__); \
    *std::move(try_result);                                                               \
  })

// Runs a function when the scope ends, unless dismissed first.
template <typename F>
class [[nodiscard]] Defer {
 public:
  explicit Defer(F action) : action_(std::move(action)) {}
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() {
    if (armed_) action_();
  }

  void Dismiss() { armed_ = false; }

 private:
  F action_;
  bool armed_ = true;
};

}  // namespace tovak

template <>
struct fmt::formatter<tovak::Error> : fmt::formatter<fmt::string_view> {
  auto format(const tovak::Error& error, fmt::format_context& context) const {
    return fmt::formatter<fmt::string_view>::format(error.message(), context);
  }
};

// What most unit tests need. Every test program links this.

#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/time/time.h"

namespace tovak {

inline void PrintTo(const Error& error, std::ostream* out) { *out << error.message(); }
inline void PrintTo(Time time, std::ostream* out) { *out << time.Rfc3339Nano(); }

}  // namespace tovak

// Not "testing", which would hide GoogleTest's namespace from all code inside tovak.
namespace tovak::test {

// The message of a failed result, or "no error": EXPECT_EQ(ErrorOf(Load(path)), "read: ...").
template <typename T>
std::string ErrorOf(const Result<T>& result) {
  return result ? "no error" : result.error().message();
}

template <typename T>
::testing::AssertionResult IsOk(const Result<T>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().message();
}

#define EXPECT_OK(result) EXPECT_TRUE(::tovak::test::IsOk(result))
#define ASSERT_OK(result) ASSERT_TRUE(::tovak::test::IsOk(result))

// The value of a result that the test cannot go on without; an error ends the test.
template <typename T>
T Must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message());
  return *std::move(result);
}

// Polls until `condition` holds: ASSERT_TRUE(Eventually([&] { return ...; })).
[[nodiscard]] bool Eventually(const std::function<bool()>& condition, Duration timeout = 30s);

// A fresh directory, removed with all it holds.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

  // Creates the file and its directories, and returns its path.
  std::string Write(std::string_view name, std::string_view content, int mode = 0644) const;
  // The file's content, or "<missing>".
  std::string Read(std::string_view name) const;
  bool Has(std::string_view name) const;

 private:
  std::string path_;
};

// Sets an environment variable, or unsets it, for a scope. Not while other threads read them.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// For tests that look for leaks.
size_t ThreadCount();
size_t DescriptorCount();

}  // namespace tovak::test

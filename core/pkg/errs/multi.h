// Collectors that turn several failures into one, for one thread at a time. The prefix is put
// before the text as it is, so give it its own ": ".

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"

namespace tovak::errs {

// Keeps the first error and counts the others.
class FirstErrorBuilder {
 public:
  explicit FirstErrorBuilder(std::string prefix = "") : prefix_(std::move(prefix)) {}

  void Add(Error error);
  Result<void> Build() const;

 private:
  std::string prefix_;
  std::optional<Error> first_;
  size_t count_ = 0;
};

// Keeps them all; the result is of every kind that any of them is.
class MultiErrorBuilder {
 public:
  explicit MultiErrorBuilder(std::string prefix = "") : prefix_(std::move(prefix)) {}

  void Add(Error error) { errors_.push_back(std::move(error)); }
  Result<void> Build() const;

 private:
  std::string prefix_;
  std::vector<Error> errors_;
};

}  // namespace tovak::errs

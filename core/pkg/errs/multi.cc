/*
 * Folds the collected errors into one result: success for none, the prefixed error for one, a
 * counted summary for more. Build changes nothing, so it may be called between additions.
 */
#include "core/pkg/errs/multi.h"

#include <fmt/format.h>

namespace tovak::errs {

void FirstErrorBuilder::Add(Error error) {
  // Later errors leave no trace but the count.
  if (count_++ == 0) first_ = std::move(error);
}

Result<void> FirstErrorBuilder::Build() const {
  if (!first_) return {};
  if (count_ == 1) return Fail(first_->Reword(prefix_ + first_->message()));
  return Fail(*first_, "{}multiple errors occurred ({}), first error", prefix_, count_);
}

Result<void> MultiErrorBuilder::Build() const {
  if (errors_.empty()) return {};
  if (errors_.size() == 1) return Fail(errors_[0].Reword(prefix_ + errors_[0].message()));
  Error all(fmt::format("{}multiple errors occurred ({}): {}", prefix_, errors_.size(),
                        fmt::join(errors_, ", ")));
  // The text is already complete; this makes each error's kind recognisable in the result.
  for (const Error& error : errors_) all = all.Also(error);
  return Fail(all);
}

}  // namespace tovak::errs

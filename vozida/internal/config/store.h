#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/sync/guarded.h"
#include "vozida/internal/config/config.h"

namespace tovak::vozida::config {

// The Detail of an update that was refused for the rules it would newly break.
struct ValidationError {
  std::vector<std::string> errs;
};
inline constexpr ErrorKind kErrSave{"save config"};

// Neither fills in defaults nor validates.
Result<Config> Load(const std::string& path);

// The one owner of the record and its file. Safe for any thread.
class Store {
 public:
  // Runs under the store's lock, so it must not call the store.
  using Change = std::function<Result<void>(Config&)>;

  Store(std::string path, Config cfg) : path_(std::move(path)), cfg_(std::move(cfg)) {}

  Config Get() const { return cfg_.Get(); }
  // Stores the changed record durably and returns it, or changes nothing. Rules that the record
  // broke before do not count, so that a bad one can be repaired piece by piece.
  Result<Config> Update(const Change& change);
  // Deletes the file and goes back to the default record.
  Result<void> Reset();

  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  Guarded<Config> cfg_;
};

}  // namespace tovak::vozida::config

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sqlite/sqlite.h"

namespace tovak::logdb {

// Connections to one file, opened on demand so that nobody waits for another's query.
class Pool {
 public:
  struct Options {
    sqlite::Connection::Mode mode = sqlite::Connection::Mode::kReadWrite;
    size_t max_idle = 1;
    // Scripts whose failure is ignored: what is wrong with the file shows in the work itself.
    std::string on_open, on_idle;
  };
  // Has a connection to itself, and gives it back when dropped. Must not outlive the pool.
  using Lease = std::unique_ptr<sqlite::Connection, std::function<void(sqlite::Connection*)>>;

  Pool(std::string path, Options options) : path_(std::move(path)), options_(std::move(options)) {}

  Result<Lease> Acquire();
  // Acquire fails from now on. Connections in use are closed as they come back.
  Result<void> Close();

 private:
  using Owned = std::unique_ptr<sqlite::Connection>;

  Result<Owned> takeIdle();
  void giveBack(Owned connection);

  const std::string path_;
  const Options options_;

  std::mutex mutex_;
  std::vector<Owned> idle_;
  bool closed_ = false;
};

}  // namespace tovak::logdb

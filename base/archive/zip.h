#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/archive/stream.h"
#include "base/time/time.h"

namespace tovak::archive {

// Writes a deflated zip archive to a sink that need not seek. Nothing is held back beyond the
// entry being compressed. Once the sink has failed, every call fails with its error.
class ZipWriter {
 public:
  explicit ZipWriter(Sink sink);
  // Without Close the archive stays unfinished, so that no reader takes it for whole.
  ~ZipWriter();

  // What is written to a stored entry reaches the sink at once.
  enum class Method { kDeflate, kStore };

  // Ends the current entry and starts another. A zero time is left out.
  Result<void> Begin(const std::string& name, Time modified = {}, Method method = Method::kDeflate);
  Result<void> Write(std::string_view data);
  // Ends the current entry, if any; the sink then has all of it.
  Result<void> End();
  // Writes the central directory.
  Result<void> Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovak::archive

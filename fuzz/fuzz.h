// What the fuzz targets share. The sanitizers catch crashes; a target adds what must hold for every
// input, such as that it does not matter how a stream is cut into pieces.

#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "base/net/conn.h"

namespace tovak::fuzz {

// Each target defines this.
void Fuzz(std::string_view input);

// Ends the program, which makes the input a finding.
void Require(bool holds, std::source_location where = std::source_location::current());

// A peer that sends `input`, at most `piece_size` bytes at a time, and hangs up.
class ScriptedConn final : public net::Conn {
 public:
  ScriptedConn(std::string_view input, size_t piece_size)
      : input_(input), piece_size_(piece_size) {}

  Result<size_t> Read(const Context&, std::span<char> buffer) override;
  Result<void> Write(const Context&, std::string_view data) override;
  Result<void> CloseWrite(const Context&) override { return {}; }
  Result<void> WaitReadable(const Context&, std::optional<Duration>) override { return {}; }

  const std::string& written() const { return written_; }

 private:
  std::string_view input_;
  const size_t piece_size_;
  std::string written_;
};

}  // namespace tovak::fuzz

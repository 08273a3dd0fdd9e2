#include "fuzz/fuzz.h"

#include <cstdlib>

namespace tovak::fuzz {

void Require(bool holds, std::source_location where) {
  if (holds) return;
  fmt::print(stderr, "{}:{}: requirement does not hold\n", where.file_name(), where.line());
  std::abort();
}

Result<size_t> ScriptedConn::Read(const Context&, std::span<char> buffer) {
  const size_t size = input_.copy(buffer.data(), std::min(buffer.size(), piece_size_));
  input_.remove_prefix(size);
  return size;
}

Result<void> ScriptedConn::Write(const Context&, std::string_view data) {
  written_ += data;
  return {};
}

}  // namespace tovak::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tovak::fuzz::Fuzz({reinterpret_cast<const char*>(data), size});
  return 0;
}

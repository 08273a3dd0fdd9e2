#include "core/pkg/stream/pipe.h"

#include <atomic>

#include "base/sync/task_group.h"

namespace tovak::stream {
namespace {

// TLS says goodbye with a record, which a peer that no longer reads must not hold up.
constexpr Duration kGoodbyeTimeout = 1s;

Result<void> copy(const Context& ctx, net::Conn& from, net::Conn& to, std::span<char> buffer,
                  int64_t& written) {
  while (true) {
    // A TLS session hands over one record at a time: those that have come already go out together.
    size_t size = 0;
    Result<size_t> read = from.Read(ctx, buffer);
    while (read && *read > 0) {
      size += *read;
      if (size == buffer.size() || !from.Buffered()) break;
      read = from.Read(ctx, buffer.subspan(size));
    }
    if (size > 0) {
      TRY(to.Write(ctx, {buffer.data(), size}));
      written += static_cast<int64_t>(size);
      TRY(ctx.Check());
    }
    if (!read) return Fail(read.error());
    if (*read == 0) return {};
  }
}

}  // namespace

BufferPool& DefaultBufferPool() {
  static BufferPool pool(32 << 10);
  return pool;
}

PipeReport PipeBufferReported(const Context& ctx, net::Conn& a, net::Conn& b, BufferPool& pool) {
  PipeReport report;
  CancelContext both = ctx.WithCancel();
  std::atomic<bool> ended = false;
  auto run = [&](net::Conn& from, net::Conn& to, CopyResult& result) {
    pool.WithBuffer([&](std::span<char> buffer) {
      result.status = copy(both, from, to, buffer, result.bytes_written);
    });
    if (ended.exchange(true)) return;
    report.b_to_a_first = &result == &report.b_to_a;
    if (!result.status && !IsEOF(result.status.error())) report.status = result.status;
    both.Cancel();
  };

  TaskGroup tasks;
  if (tasks.Go([&](const Context&) { run(b, a, report.b_to_a); })) {
    run(a, b, report.a_to_b);
    tasks.Wait();
  } else {
    report.status = Fail("no thread to copy with");
  }
  for (net::Conn* conn : {&a, &b}) (void)conn->CloseWrite(ctx.WithTimeout(kGoodbyeTimeout));
  return report;
}

bool IsEOF(const Error& error) { return error.Is(net::kErrEof) || error.message() == "EOF"; }

}  // namespace tovak::stream

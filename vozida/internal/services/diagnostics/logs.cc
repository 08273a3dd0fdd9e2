#include "vozida/internal/services/diagnostics/logs.h"

#include "base/archive/gzip.h"
#include "base/os/below.h"
#include "base/text/text.h"
#include "vozida/internal/services/diagnostics/reports.h"

namespace tovak::vozida::diagnostics {
namespace {

using archive::Source;

struct LogReader {
  Source source;
  std::string note;  // Heads the copy.
};

// The first `limit` bytes of the source, then the notice if there were more.
Source cappedReader(Source source, int64_t limit, std::string notice) {
  return [source = std::move(source), left = limit, notice = std::move(notice),
          checked = false](std::span<char> buffer) mutable -> Result<size_t> {
    if (left > 0) {
      const size_t size = TRY(source(buffer.first(std::min<size_t>(left, buffer.size()))));
      left -= size;
      return size;
    }
    if (!std::exchange(checked, true)) {
      source = archive::StringSource(source(buffer.first(1)).value_or(0) > 0 ? notice : "");
    }
    return source(buffer);
  };
}

// Moves past the first line feed at or after `offset`.
Result<void> seekToNextLine(os::File& file, int64_t offset) {
  std::vector<char> buffer(archive::kChunkSize);
  while (const size_t size = TRY(file.ReadAt(offset, buffer))) {
    const size_t end = std::string_view(buffer.data(), size).find('\n');
    offset += end == std::string_view::npos ? size : end + 1;
    if (end != std::string_view::npos) break;
  }
  TRY(file.Seek(offset));
  return {};
}

Result<LogReader> logReader(os::File& file, int64_t max_bytes) {
  Source whole = [&file](std::span<char> buffer) { return file.Read(buffer); };
  const std::string cap = HumanBytes(max_bytes);
  if (file.path().ends_with(".gz")) {
    Source plain = TRY(archive::GunzipSource(std::move(whole)));
    return LogReader{
        .source = cappedReader(
            std::move(plain), max_bytes,
            fmt::format("\n[bundle] this log expanded past {} and was cut off here\n", cap))};
  }
  // Its writer could feed the copy for ever, even within one line.
  whole = cappedReader(std::move(whole), 2 * max_bytes,
                       "\n[bundle] this log kept growing and was cut off here\n");
  const int64_t size = TRY(file.Stat()).size;
  if (size <= max_bytes) return LogReader{.source = std::move(whole)};
  TRY(seekToNextLine(file, size - max_bytes));
  return LogReader{
      std::move(whole),
      fmt::format("[bundle] this log exceeded {} and was truncated; the tail is kept\n", cap)};
}

// Holds one chunk and the line that runs over its end.
Result<void> streamRedacted(const Context& ctx, Source& source, LineRedactor lines,
                            BundleWriter& out) {
  std::vector<char> chunk(archive::kChunkSize);
  std::string partial, clean;
  auto finishLine = [&](std::string_view ending) {
    if (const auto kept = lines.Line(partial)) clean.append(*kept).append(ending);
    partial.clear();
  };
  Result<size_t> size;
  while ((size = source(chunk)) && *size > 0) {
    TRY(ctx.Check());
    std::string_view rest(chunk.data(), *size);
    while (const auto halves = text::Cut(rest, "\n")) {
      partial += halves->first;
      finishLine("\n");
      rest = halves->second;
    }
    partial += rest;
    TRY(out.Write(clean));
    clean.clear();
  }
  if (!partial.empty()) finishLine("");
  if (!size)
    clean += fmt::format("\n[bundle] reading this log failed part-way through: {}\n", size.error());
  return out.Write(clean);
}

Result<void> copyLog(const Context& ctx, const std::string& name, Result<os::File> file,
                     int64_t max_bytes, Redactor& redactor, BundleWriter& out) {
  auto unreadable = [&](const Error& error) {
    return out.Add(name + ".READ-ERROR.txt", error.message());
  };
  if (!file) return unreadable(file.error());
  auto reader = logReader(*file, max_bytes);
  if (!reader) return unreadable(reader.error().Wrap(file->path()));
  TRY(out.Create(name));
  TRY(out.Write(reader->note));
  TRY(streamRedacted(ctx, reader->source, LineRedactor(redactor), out));
  return out.End();
}

Result<void> addLogDir(const Context& ctx, const std::string& dir, const GenerateOptions& options,
                       Redactor& redactor, BundleWriter& out) {
  // Its full-text index holds secrets apart from their keys, where no pattern can find them.
  const std::string log_database = TRY(os::Abs(os::Join(options.root, "logs/logdb")));
  const std::string parent = os::Dir(dir);
  auto visit = [&](const std::string& path, const Result<os::FileInfo>& info) -> Result<os::Step> {
    TRY(ctx.Check());
    if (path == log_database) return os::Step::kSkipDir;
    if (!info) {
      TRY(out.Add(os::Join("logs", os::Base(dir), "READ-ERROR.txt"),
                  fmt::format("{}: {}", path, info.error())));
    } else if (info->IsRegular()) {
      const std::string name =
          os::Join("logs", path == dir ? os::Base(path) : *os::Below(dir, path));
      // Others write these directories, and any part of the path may be a link by now.
      TRY(copyLog(ctx, std::string(text::TrimSuffix(name, ".gz")),
                  os::OpenRegularBelow(parent, *os::Below(parent, path)), options.max_log_bytes,
                  redactor, out));
    }
    return os::Step::kContinue;
  };
  return WalkTree(dir, visit);
}

}  // namespace

Result<void> AddLogs(const Context& ctx, const GenerateOptions& options, Redactor& redactor,
                     BundleWriter& out) {
  for (const std::string& dir : options.log_dirs)
    TRY(addLogDir(ctx, TRY(os::Abs(dir)), options, redactor, out));
  return {};
}

}  // namespace tovak::vozida::diagnostics

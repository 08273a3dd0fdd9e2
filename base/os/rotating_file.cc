#include "base/os/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/text/text.h"

namespace tovak::os {
namespace {

constexpr char kGzipSuffix[] = ".gz";

// "2025-03-04T05-06-07.123", in the backups' zone: the same text as strftime would give, written
// here so that a program whose backups are named in UTC need not load a zone library.
std::string stampOf(Time time, const Zone& zone) {
  const Civil at = zone.ToCivil(time);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", at.year, at.month, at.day,
                     at.hour, at.minute, at.second, time.nanosecond() / 1'000'000);
}

// Only what stampOf writes, with a real date.
std::optional<Time> parseStamp(std::string_view stamp, const Zone& zone) {
  constexpr std::string_view kShape = "0000-00-00T00-00-00.000";
  const bool fits = std::ranges::equal(stamp, kShape, [](char c, char wanted) {
    return wanted == '0' ? text::IsDigit(c) : c == wanted;
  });
  if (!fits) return std::nullopt;
  auto field = [&](size_t at, size_t length) {
    return static_cast<int>(*text::ParseUint64(stamp.substr(at, length)));
  };
  const Civil at{.year = field(0, 4),
                 .month = field(5, 2),
                 .day = field(8, 2),
                 .hour = field(11, 2),
                 .minute = field(14, 2),
                 .second = field(17, 2)};
  // A date that carried over (the 31st of April) is not a stamp of ours.
  const Time time = zone.ToTime(at);
  const Civil back = Zone::Utc().ToCivil(Zone::Utc().ToTime(at));
  if (back.month != at.month || back.day != at.day || at.hour > 23 || at.minute > 59 ||
      at.second > 59) {
    return std::nullopt;
  }
  return time + std::chrono::milliseconds(field(20, 3));
}

// The backups of one log file.
class Backups {
 public:
  Backups(const std::string& log, const RotatingFile::Options& options)
      : dir_(Dir(log)),
        extension_(Ext(log)),
        prefix_(std::string(text::TrimSuffix(Base(log), extension_)) + "-"),
        zone_(options.zone) {}

  // Moves on by a millisecond rather than overwrite an earlier backup.
  std::string FreePath(Time time) const {
    for (;; time = time + 1ms) {
      std::string path = Join(dir_, prefix_ + stampOf(time, zone_) + extension_);
      if (!Exists(path) && !Exists(path + kGzipSuffix)) return path;
    }
  }

  // Newest first, each by its uncompressed path, whichever of its two forms exist.
  std::map<Time, std::string, std::greater<>> List() const {
    std::map<Time, std::string, std::greater<>> backups;
    for (const std::string& entry : ListDir(dir_).value_or(std::vector<std::string>())) {
      std::string_view name = text::TrimSuffix(entry, kGzipSuffix);
      if (!name.starts_with(prefix_) || !name.ends_with(extension_)) continue;
      auto stamp = text::TrimSuffix(name.substr(prefix_.size()), extension_);
      if (auto time = parseStamp(stamp, zone_)) backups[*time] = Join(dir_, name);
    }
    return backups;
  }

 private:
  std::string dir_, extension_, prefix_;
  Zone zone_;
};

// Feeds `input` to the compressor and writes whatever comes out.
Result<void> deflateInto(File& out, z_stream& stream, std::string_view input, int flush) {
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = input.size();
  do {
    char buffer[16 << 10];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    deflate(&stream, flush);
    TRY(out.Write({buffer, sizeof buffer - stream.avail_out}));
  } while (stream.avail_out == 0);
  return {};
}

Result<void> compress(const Context& ctx, const std::string& path) {
  File plain = TRY(File::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  FileInfo info = TRY(plain.Stat());
  Replacement packed = TRY(Replacement::Begin(path + kGzipSuffix, {.mode = info.mode & 0777}));
  (void)packed.file().Chown(info.owner);

  constexpr int kGzipWindowBits = MAX_WBITS + 16;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail(Error::FromErrno(ENOMEM));
  }
  Defer release([&] { deflateEnd(&stream); });
  TRY(plain.CopyTo([&](std::string_view piece) -> Result<void> {
    TRY(ctx.Check());
    return deflateInto(packed.file(), stream, piece, Z_NO_FLUSH);
  }));
  TRY(deflateInto(packed.file(), stream, {}, Z_FINISH));
  TRY(packed.Commit());
  return Remove(path);
}

// A log has nowhere to report its own troubles; the next rotation tries again.
void tidyBackups(const Context& ctx, const std::string& log, const RotatingFile::Options& options,
                 Time now) {
  std::vector<std::string> kept;
  for (const auto& [time, path] : Backups(log, options).List()) {
    const bool surplus = options.max_backups > 0 && std::ssize(kept) >= options.max_backups;
    const bool expired = options.max_age_days > 0 && (now - time) / 24h >= options.max_age_days;
    if (surplus || expired) {
      (void)Remove(path);
      (void)Remove(path + kGzipSuffix);
    } else {
      kept.push_back(path);
    }
  }
  if (!options.compress) return;
  for (const std::string& path : kept) (void)compress(ctx, path);
}

}  // namespace

RotatingFile::RotatingFile(std::string path, Options options, Clock& clock)
    : path_(std::move(path)), clock_(clock), options_(options) {}

Result<void> RotatingFile::Write(std::string_view data) {
  std::lock_guard lock(mutex_);
  const int64_t length = std::ssize(data);
  if (length > options_.max_size) {
    return Fail("write length {} exceeds maximum file size {}", length, options_.max_size);
  }
  if (!file_) TRY(open());
  if (size_ + length > options_.max_size) TRY(rotate());
  auto written = file_.Write(data);
  // A full disk may have taken a part of it.
  size_ = written ? size_ + length : file_.Seek(0, SEEK_END).value_or(size_);
  return written;
}

Result<void> RotatingFile::Rotate() {
  std::lock_guard lock(mutex_);
  return rotate();
}

Result<void> RotatingFile::Close() {
  std::lock_guard lock(mutex_);
  return file_.Close();
}

void RotatingFile::SetOptions(Options options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

// Root writes logs into directories that others own, so a link is moved aside, not followed.
Result<void> RotatingFile::open() {
  auto existing = File::Open(path_, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK);
  if (!existing) {
    const int code = existing.error().Errno();
    const bool transient = code == EMFILE || code == ENFILE || code == ENOMEM;
    return transient ? Fail(existing.error()) : rotate();
  }
  size_ = TRY(existing->Stat()).size;
  file_ = *std::move(existing);
  requestTidying();
  return {};
}

Result<void> RotatingFile::rotate() {
  file_ = {};
  TRY(MkdirAll(Dir(path_)), "can't make directories for new logfile");
  const auto old = Lstat(path_);
  if (old) {
    TRY(Rename(path_, Backups(path_, options_).FreePath(clock_.Now())), "can't rename log file");
  }
  // Before the new file, because on a full disk pruning may be what makes room for it.
  requestTidying();
  file_ = TRY(File::Open(path_, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0600),
              "can't open new logfile");
  size_ = 0;
  if (old && old->IsRegular()) {
    (void)file_.Chown(old->owner);
    (void)file_.Chmod(old->mode & 0777);
  }
  return {};
}

void RotatingFile::requestTidying() {
  tidy_wanted_ = options_.compress || options_.max_backups > 0 || options_.max_age_days > 0;
  if (tidy_wanted_ && !tidying_) {
    tidying_ = tasks_.Go([this](const Context& ctx) { tidy(ctx); }).has_value();
  }
}

void RotatingFile::tidy(const Context& ctx) {
  std::unique_lock lock(mutex_);
  while (std::exchange(tidy_wanted_, false)) {
    const Options options = options_;
    lock.unlock();
    tidyBackups(ctx, path_, options, clock_.Now());
    lock.lock();
  }
  tidying_ = false;
}

}  // namespace tovak::os

/*
 * Decompresses and compresses gzip through zlib, one chunk at a time. Decompression is pulled: a
 * read of the returned source runs Inflater, which asks the compressed source for more only when
 * zlib has used up its input. Compression is pushed: GzipCopy hands zlib's output to the sink
 * until the stream ends. The string functions wrap these two.
 */
#include "base/archive/gzip.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tovak::archive {
namespace {

// Adding 16 to the window bits selects gzip framing instead of zlib's own: 15 + 16 = 31.
constexpr int kGzipWindow = MAX_WBITS + 16;

void setOutput(z_stream& stream, std::span<char> buffer) {
  stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
  stream.avail_out = static_cast<uInt>(buffer.size());
}

// Gives the stream more input once it has none left. Returns false at the end of the source.
Result<bool> refill(z_stream& stream, Source& source, std::span<char> buffer) {
  // zlib reads straight from the buffer, so refilling it earlier would overwrite input not yet
  // consumed.
  if (stream.avail_in == 0) {
    stream.avail_in = static_cast<uInt>(TRY(source(buffer)));
    stream.next_in = reinterpret_cast<const Bytef*>(buffer.data());
  }
  return stream.avail_in > 0;
}

// Pinned in memory, because zlib keeps the address of its stream.
class Inflater {
 public:
  explicit Inflater(Source source) : source_(std::move(source)) {
    if (inflateInit2(&stream_, kGzipWindow) != Z_OK) throw std::bad_alloc();
  }
  Inflater(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream_); }

  Result<void> ReadHeader() {
    inflateGetHeader(&stream_, &header_);
    // inflate refuses a null output pointer, so it gets a real address with no room: the header is
    // parsed but no content comes out. Input left over stays in input_ for Read.
    setOutput(stream_, std::span(input_).first(0));
    while (header_.done != 1) {
      if (!TRY(refill(stream_, source_, input_))) {
        return stream_.total_in == 0 ? Fail("EOF") : Fail(kErrTruncated);
      }
      if (inflate(&stream_, Z_BLOCK) != Z_OK) return Fail("gzip: invalid header");
    }
    return {};
  }

  Result<size_t> Read(std::span<char> buffer) {
    buffer = buffer.first(std::min(buffer.size(), kChunkSize));
    setOutput(stream_, buffer);
    while (!fault_ && stream_.avail_out == buffer.size()) {
      bool more = TRY(refill(stream_, source_, input_));
      // The source may end only between members. Elsewhere zlib can still hold output, so step
      // also runs without input.
      if (between_members_ && !more) return 0;
      step(more);
    }
    // No output here means a fault. If 10 bytes came out before the fault, they are returned now
    // and the next call fails.
    if (stream_.avail_out == buffer.size()) return Fail(*fault_);
    return buffer.size() - stream_.avail_out;
  }

 private:
  void step(bool have_input) {
    // Whatever follows a member must be another one; other bytes end in a fault.
    if (between_members_) inflateReset(&stream_);
    int status = inflate(&stream_, Z_NO_FLUSH);
    between_members_ = status == Z_STREAM_END;
    if (status == Z_BUF_ERROR && !have_input) {
      fault_ = kErrTruncated;
    } else if (status != Z_OK && status != Z_STREAM_END) {
      fault_ = Error(fmt::format("gzip: {}", stream_.msg ? stream_.msg : zError(status)));
    }
  }

  Source source_;
  std::vector<char> input_ = std::vector<char>(kChunkSize);
  z_stream stream_{};
  gz_header header_{};
  bool between_members_ = false;
  std::optional<Error> fault_;  // Held back until what came before it is delivered.
};

}  // namespace

Result<Source> GunzipSource(Source compressed) {
  // Kept on the heap, so that moving the source leaves the address known to zlib unchanged.
  auto inflater = std::make_unique<Inflater>(std::move(compressed));
  TRY(inflater->ReadHeader());
  return
      [inflater = std::move(inflater)](std::span<char> buffer) { return inflater->Read(buffer); };
}

Result<void> GzipCopy(Source& plain, const Sink& to) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, /*memLevel=*/8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  Defer end([&] { deflateEnd(&stream); });
  std::vector<char> input(kChunkSize), output(kChunkSize);
  for (bool more = true, ended = false; !ended;) {
    // Once the source has ended it is not asked again, and Z_FINISH is repeated until the trailer
    // is out.
    if (more) more = TRY(refill(stream, plain, input));
    setOutput(stream, output);
    ended = deflate(&stream, more ? Z_NO_FLUSH : Z_FINISH) == Z_STREAM_END;
    if (size_t size = output.size() - stream.avail_out) TRY(to({output.data(), size}));
  }
  return {};
}

std::string Gzip(std::string_view plain) {
  Source source = StringSource(std::string(plain));
  std::string compressed;
  (void)GzipCopy(source, StringSink(compressed));  // Neither end can fail.
  return compressed;
}

Result<std::string> Gunzip(std::string_view compressed, size_t limit) {
  Source source = TRY(GunzipSource(StringSource(std::string(compressed))));
  std::string plain;
  // The limit is checked chunk by chunk, so a small input that expands enormously stops early.
  TRY(Copy(source, StringSink(plain, limit)));
  return plain;
}

}  // namespace tovak::archive

/*
 * Tests that pooled memory is reused without carrying old bytes or state into new work. The
 * buffers have only 4 bytes, so that short texts already cross their edges.
 */
#include "base/net/socket.h"
#include "base/testing/testing.h"
#include "core/pkg/pools/bufio.h"
#include "core/pkg/pools/flate_writer.h"

namespace tovak::pools {
namespace {

using test::Must;

TEST(PoolsTest, ReusesOnlyBuffersOfItsSize) {
  SizedByteSlicePool pool(32);
  pool.WithBuffer([](std::span<char> buffer) { buffer[0] = 'x'; });
  // Had this one been kept, Get would return it first, with a 'y' at the front.
  pool.Put(std::vector<char>(16, 'y'));
  std::vector<char> buffer = pool.Get();
  EXPECT_EQ(buffer.size(), 32u);
  EXPECT_EQ(buffer[0], 'x');
}

TEST(PoolsTest, BufferedBytesArriveInOrderAndDoNotOutlivePut) {
  auto [near, far] = Must(net::Socket::Pair());
  BufioWriterPool writers(4);
  BufioWriter writer = writers.Get(near);
  Must(writer.Write({}, "zz"));
  writers.Put(std::move(writer));

  writer = writers.Get(near);
  // "a" waits, "bcd" fills the buffer, "efghijk" goes out directly, and "lm" waits for Flush.
  for (const char* piece : {"a", "bcdefghijk", "lm"}) Must(writer.Write({}, piece));
  Must(writer.Flush({}));
  Must(near.CloseWrite({}));

  BufioReader reader = BufioReaderPool(4).Get(far);
  std::string text(12, '\0');
  Must(reader.ReadFull({}, std::span(text).first(1)));
  Must(reader.ReadFull({}, std::span(text).subspan(1)));
  EXPECT_EQ(text, "abcdefghijkl");
  // Of 13 bytes 12 are read, so "m" arrives before the end; the next call finds nothing at all.
  EXPECT_TRUE(reader.ReadFull({}, text).error().Is(net::kErrUnexpectedEof));
  EXPECT_TRUE(reader.ReadFull({}, text).error().Is(net::kErrEof));
}

TEST(PoolsTest, AReusedCompressorStartsAfresh) {
  // 99 is out of range and means the default level.
  FlateWriterPool pool(99);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(pool.Compress("a"), std::string("\x4b\x04\x00", 3));
}

}  // namespace
}  // namespace tovak::pools

/*
 * Tests the back-off, the connection poll, the file helpers and the inter-auth verification. The
 * fixture for the last issues a CA below a root and an authority below that CA, so a chain runs
 * leaf, authority, middle. It also pins the time, which lets the date checks be tested to the
 * second.
 */
#include "base/crypto/testing/authority.h"
#include "base/net/socket.h"
#include "base/os/file.h"
#include "base/testing/testing.h"
#include "core/pkg/cmd/util/backoff.h"
#include "core/pkg/cmd/util/conn.h"
#include "core/pkg/cmd/util/file.h"
#include "core/pkg/cmd/util/inter_auth.h"
#include "core/pkg/tovaklog/tovaklog.h"

namespace tovak::util {
namespace {

using test::ErrorOf;
using test::Identity;
using test::Must;
using testing::HasSubstr;

TEST(BackoffTest, DoublesUpToItsLimitUntilASuccess) {
  BackoffErr backoff({.initial = 1s, .max = 5s, .jitter = 100ms});
  // The second round shows that a success resets the back-off, as its first Sleep is again without
  // a wait.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(backoff.Sleep().wait, 0s);
    EXPECT_OK(backoff.Sleep().last);
    // The first failure already doubles 1s to 2s. After 4s the limit cuts 8s to 5s, and jitter may
    // still come on top of that.
    for (Duration expected : {2s, 4s, 5s, 5s}) {
      backoff.Error(Fail("down"));
      auto [wait, last] = backoff.Sleep();
      EXPECT_TRUE(wait >= expected && wait < expected + 100ms) << FormatDuration(wait);
      EXPECT_EQ(ErrorOf(last), "down");
    }
    // An empty error reports the success.
    backoff.Error({});
  }
}

TEST(PollTest, NoticesDataWithoutTakingItAndAClose) {
  auto [socket, peer] = Must(net::Socket::Pair());
  CustomAddrConn conn(std::make_unique<net::Socket>(std::move(socket)), {.remote = "edge:1"});
  EXPECT_EQ(conn.RemoteAddr(), "edge:1");
  TaskGroup tasks;
  CancelContext idle = Must(PollUntilClosedOrReadable({}, conn, tasks));
  EXPECT_FALSE(idle.Done());
  Must(peer.Write({}, "x"));
  idle.Wait();
  // The cancellation has to be recognised through further layers of wrapping.
  EXPECT_TRUE(IsCanceled(idle.Check().error().Wrap("a").Wrap("b")));
  // The byte that ended the poll must still be there to read.
  char byte[1];
  EXPECT_EQ(Must(conn.Read({}, byte)), 1u);

  // The data ended the first poll, so noticing the close takes a new one.
  idle = Must(PollUntilClosedOrReadable({}, conn, tasks));
  peer = {};
  idle.Wait();
}

TEST(FileTest, ExistsOnlyAsAFileAndIsWrittenPrivately) {
  test::TempDir dir;
  std::string logged;
  tovaklog::Default().SetOutput([&](std::string_view line) { logged += line; });
  std::string file = dir / "state";
  EXPECT_FALSE(FileExists(file));
  Must(SaveDataToFile(file, "secret"));
  EXPECT_EQ(Must(os::Stat(file)).permissions(), 0600u);
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_EQ(logged, "");
  // A path below a regular file fails with "not a directory", which is not plain absence: the
  // answer is still false, but it is logged.
  EXPECT_FALSE(FileExists(file + "/below"));
  // The output above refers to `logged`, so it is replaced before that string goes away.
  tovaklog::Default().SetOutput(stdlog::WriteToStderr);
  EXPECT_THAT(logged, HasSubstr(fmt::format("W [-] file-exists: \"{}/below\": ", file)));
}

class InterAuthTest : public testing::Test {
 protected:
  Result<void> verify(const std::vector<crypto::Certificate>& chain) const {
    return VerifyInterAuthPeerCertificate(
        chain, {.roots = root_.chain, .time = now_, .dns_name = "ignored"});
  }
  // Sets a permitted name, so that only the rest of `spec` can make the chain fail.
  Result<void> verifyLeaf(test::CertificateSpec spec) const {
    spec.dns_names = {"a.d.example"};
    return verify(authority_.Issue(spec).chain);
  }

  // This is 2026-01-01T00:00:00Z, which an expected message below spells out.
  Time now_ = Time::Unix(1'767'225'600);
  Identity root_ = Identity::Root();
  // Must be declared after root_, which issues it. The authority itself is not marked as a CA.
  Identity authority_ =
      root_.Issue({.common_name = "middle", .is_ca = true})
          .Issue({.common_name = "authority", .dns_names = {"*.d.example", "Exact.example"}});
};

TEST_F(InterAuthTest, TheLeafStaysWithinTheNamesOfItsAuthority) {
  // Case is ignored on both sides, and "*.d.example" covers "d.example" as well as two levels
  // below it.
  EXPECT_OK(verify(
      authority_.Issue({.dns_names = {"d.example", "a.b.D.example", "exact.example"}}).chain));
  // One ends in "d.example" without the dot, one lies below an exact entry, and one is a parent.
  // The permitted name beside each shows that a single bad name is enough.
  for (const char* name : {"bad.example", "a.exact.example", "example"}) {
    auto refused = verify(authority_.Issue({.dns_names = {"d.example", name}}).chain);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().Detail<HostnameError>()->host, name);
  }
  EXPECT_TRUE(verify(authority_.Issue({}).chain).error().Is(crypto::kErrHostname));
}

TEST_F(InterAuthTest, ChecksTheChain) {
  // The last second still counts, and a SHA-1 signature is accepted on the leaf.
  EXPECT_OK(verifyLeaf({.not_after = now_, .hash = crypto::Hash::kSha1}));
  EXPECT_THAT(ErrorOf(verifyLeaf({.not_after = now_ - 1s})),
              HasSubstr("current time 2026-01-01T00:00:00Z is after 2025-12-31T23:59:59Z"));
  EXPECT_THAT(ErrorOf(verifyLeaf({.not_before = now_ + 1s})), HasSubstr(" is before "));
  EXPECT_EQ(verify(root_.chain).error().Detail<CertificateVerificationError>()->chain.size(), 1u);

  auto chain = authority_.Issue({.dns_names = {"d.example"}}).chain;
  // Without the middle certificate no path leads from the authority to the root.
  EXPECT_THAT(ErrorOf(verify({chain[0], chain[1]})), HasSubstr("N-chain verification failed: "));
  // The authority's own path stays intact, so only the leaf's signature can fail.
  chain[0] = root_.Issue({.dns_names = {"d.example"}}).certificate();
  EXPECT_THAT(ErrorOf(verify(chain)), HasSubstr("inter-auth leaf signature verification failed: "));
}

}  // namespace
}  // namespace tovak::util

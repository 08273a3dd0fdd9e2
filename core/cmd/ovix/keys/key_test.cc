#include "core/cmd/ovix/keys/key.h"

#include "base/testing/testing.h"

namespace tovak::keys {
namespace {

using test::ErrorOf;
using test::Must;

TEST(KeyTest, SealsAsText) {
  Key key(crypto::RandomBytes(32));
  std::string sealed = Must(key.SealB64("data"));
  EXPECT_THAT(sealed, testing::MatchesRegex("[-_A-Za-z0-9]{43}="));
  EXPECT_EQ(Must(key.OpenB64(sealed)), "data");
  EXPECT_EQ(ErrorOf(key.Open("0123456789")), "input too short");
}

TEST(KeyTest, AnUnusableKeyFailsBothWays) {
  Key key(crypto::RandomBytes(20));
  EXPECT_EQ(ErrorOf(key.Seal("data")), "invalid AES key size 20");
  EXPECT_EQ(ErrorOf(key.Open(std::string(32, 'x'))), "invalid AES key size 20");
}

}  // namespace
}  // namespace tovak::keys

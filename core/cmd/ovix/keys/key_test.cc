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

TEST(KeyTest, AnyChangedByteIsRefused) {
  Key key(crypto::RandomBytes(16));
  std::string sealed = Must(key.Seal("data"));
  ASSERT_EQ(sealed.size(), key.NonceSize() + 4 + key.TagSize());
  for (size_t at = 0; at < sealed.size(); ++at) {
    std::string changed = sealed;
    changed[at] ^= 1;
    EXPECT_FALSE(key.Open(changed)) << at;
  }
  EXPECT_FALSE(Key(crypto::RandomBytes(16)).Open(sealed));
}

TEST(KeyTest, AnUnusableKeyFailsBothWays) {
  Key key(crypto::RandomBytes(20));
  EXPECT_EQ(ErrorOf(key.Seal("data")), "invalid AES key size 20");
  EXPECT_EQ(ErrorOf(key.Open(std::string(32, 'x'))), "invalid AES key size 20");
}

}  // namespace
}  // namespace tovak::keys

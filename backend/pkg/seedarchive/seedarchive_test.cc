/*
 * Checks how seed archives are scanned, verified and unpacked, using tar files built in memory and
 * written to a temporary directory. The fixture describes a single artifact, p.apk, whose hashes
 * match the content it keeps; a test spoils the archive or clears a field and compares the
 * resulting error text. Those texts are matched whole or by their beginning, so rewording a
 * message in the library breaks tests here.
 */
#include "backend/pkg/seedarchive/seedarchive.h"

#include "base/archive/testing/builder.h"
#include "base/testing/testing.h"

namespace tovak::seedarchive {
namespace {

using crypto::PrivateKey;
using test::ErrorOf;
using test::Must;
using test::Tar;
using testing::StartsWith;

class SeedTest : public testing::Test {
 protected:
  std::string manifest(std::string component, std::string version) const {
    return json::Write(Manifest{
        .format_version = 1, .component = component, .version = version, .artifacts = {main_}});
  }
  // Overwrites s.tar, so the archive just written is the one at index 0; at() stops a test whose
  // archive the scan rejected.
  Seed only(const std::vector<test::TarMember>& members) const {
    dir_.Write("s.tar", Tar(members));
    return Must(Scan(dir_.path())).seeds.at(0);
  }

  test::TempDir dir_;
  // Long enough for a cut at 150,000 bytes to fall inside the content. It must stay above main_,
  // whose hash is computed from it, as members are initialised in order of declaration.
  std::string package_ = std::string(200'000, 'p');
  Artifact main_{.role = "main",
                 .architecture = "x86_64",
                 .path = "p.apk",
                 .metadata_path = "p.json",
                 .metadata_sha256 = crypto::Sha256Hex("{}"),
                 .sha256 = crypto::Sha256Hex(package_)};
};

TEST_F(SeedTest, ScanSortsTheGoodAndExplainsTheBad) {
  EXPECT_TRUE(Must(Scan(dir_ / "missing")).seeds.empty());
  auto head = [](std::string json) { return Tar({{"manifest.json", json}}); };
  dir_.Write("a.tar", head(manifest("x", "1.9")));
  dir_.Write("b.tar", head(manifest("x", "1.10")));
  dir_.Write("c.tar", head(manifest("w", "2.0")));
  // Empty, so it would add a second error below if the suffix were matched without regard to case.
  dir_.Write("d.TAR", "");
  // A tar header takes 512 bytes, so the cut at 520 leaves 8 bytes of the manifest.
  const std::pair<std::string, std::string> bad[] = {
      {"", "not a tar archive: EOF"},
      {package_, "not a tar archive: invalid tar header"},
      {Tar({{"x"}}), R"(first tar entry is "x", expected manifest.json)"},
      {head(manifest("x", "1")).substr(0, 520), "failed to read manifest: unexpected EOF"},
      {head("{"), "failed to parse manifest: "},
      {head(R"({"format_version":2})"), "unsupported archive format version 2 (supported: 1)"},
      {head(manifest("x", "")), R"(manifest is incomplete (component="x" version="" artifacts=1))"},
  };
  for (const auto& [bytes, message] : bad) {
    dir_.Write("bad.tar", bytes);
    ScanResult found = Must(Scan(dir_.path()));
    std::string order;
    for (const Seed& seed : found.seeds) order += seed.manifest.version + ' ';
    // Components ascend and versions descend: w before x, then 1.10 before 1.9.
    EXPECT_EQ(order, "2.0 1.10 1.9 ");
    ASSERT_EQ(found.errors.size(), 1u);
    EXPECT_THAT(found.errors.at("bad.tar").message(), StartsWith(message));
  }
}

TEST_F(SeedTest, TheSignatureCoversTheExactManifest) {
  auto key = Must(PrivateKey::GenerateEd25519());
  // The signing key comes second, after a line of plain text, so the loader must read past both
  // the first key and the text.
  dir_.Write("trusted.pub",
             Must(PrivateKey::GenerateEd25519()).Public().Pem() + "and\n" + key.Public().Pem());
  auto keys = Must(LoadTrustedKeys(dir_.path()));
  test::TarMember head{"manifest.json", manifest("x", "1")};
  test::TarMember signature{"manifest.json.sig", Must(key.Sign(head.content))};

  EXPECT_OK(only({head, signature}).VerifySignature(keys));
  // A signature that does not directly follow the manifest does not count.
  EXPECT_EQ(ErrorOf(only({head, {"p.apk"}, signature}).VerifySignature(keys)),
            "archive s.tar is unsigned");
  // A trailing space leaves the JSON's meaning alone, yet changes the signed bytes.
  head.content += ' ';
  EXPECT_EQ(ErrorOf(only({head, signature}).VerifySignature(keys)),
            "archive s.tar: manifest signature does not match any trusted key");
}

TEST_F(SeedTest, TrustsOnlyEd25519Keys) {
  EXPECT_TRUE(Must(LoadTrustedKeys(dir_.path())).empty());
  // An absent file means no keys, but a file without a key is an error.
  dir_.Write("trusted.pub", "");
  EXPECT_EQ(ErrorOf(LoadTrustedKeys(dir_.path())), "no public keys found in trusted.pub");
  dir_.Write("trusted.pub", Must(PrivateKey::GenerateEcdsa()).Public().Pem());
  EXPECT_EQ(ErrorOf(LoadTrustedKeys(dir_.path())), "trusted.pub is not an Ed25519 key (got EC)");
}

TEST_F(SeedTest, ADamagedArtifactLeavesNothingBehind) {
  std::string good = Tar({{"p.json", "{}"}, {"p.apk", package_}});
  // The headers and p.json take 1,536 bytes, so the cut at 150,000 keeps 148,464 of the package's
  // 200,000 bytes.
  const std::pair<std::string, std::string> bad[] = {
      {Tar({{"p.apk", "other"}}), "artifact p.apk SHA256 mismatch: manifest " + main_.sha256},
      {good.substr(0, 150'000), "failed to extract p.apk: unexpected EOF"},
      {Tar({{"q.apk"}}), "entry p.apk not found in s.tar"},
  };
  for (const auto& [bytes, message] : bad) {
    EXPECT_THAT(ErrorOf(ExtractArtifact({}, dir_.Write("s.tar", bytes), main_, dir_ / "out/p")),
                StartsWith(message));
    EXPECT_FALSE(dir_.Has("out/p") || dir_.Has("out/p.tmp"));
  }
  ASSERT_OK(ExtractArtifact({}, dir_.Write("s.tar", good), main_, dir_ / "out/p"));
  EXPECT_TRUE(dir_.Read("out/p") == package_);
}

TEST_F(SeedTest, ChecksMetadataWhenItHasAHash) {
  std::string path = dir_.Write("s.tar", Tar({{"p.apk", package_}, {"p.json", "[]"}}));
  EXPECT_THAT(ErrorOf(ReadMetadata(path, main_)), StartsWith("metadata p.json SHA256 mismatch"));
  // Without a hash the sidecar is returned unchecked.
  main_.metadata_sha256.clear();
  EXPECT_EQ(Must(ReadMetadata(path, main_)), "[]");
  main_.metadata_path.clear();
  EXPECT_EQ(ErrorOf(ReadMetadata(path, main_)), "artifact p.apk has no metadata sidecar");
}

TEST_F(SeedTest, PicksArtifacts) {
  Seed seed;
  seed.manifest.artifacts = {{.role = "sub", .name = "s", .version = "1", .architecture = "a"},
                             {.role = "sub", .name = "s", .version = "2", .architecture = "a"},
                             main_};
  // An empty version matches any and here yields the first one listed, not the newest.
  EXPECT_EQ(seed.SubArtifact("s", "", "a")->version, "1");
  EXPECT_EQ(seed.SubArtifact("s", "2", "a")->version, "2");
  EXPECT_FALSE(seed.MainArtifact("a"));
  EXPECT_TRUE(seed.MainArtifact("x86_64"));
}

TEST(CompareVersionsTest, Orders) {
  // Number parts compare by value, so 10 beats 9, and with equal beginnings the longer version is
  // newer.
  for (auto [older, newer] : {std::pair{"1.9", "1.10"}, {"1.2", "1.2.0"}, {"2.0-rc1", "2.0-rc2"}}) {
    EXPECT_EQ(CompareVersions(older, newer), -1);
    EXPECT_EQ(CompareVersions(newer, older), 1);
  }
  EXPECT_EQ(CompareVersions("1.0", "1.00"), 0);
}

}  // namespace
}  // namespace tovak::seedarchive

/*
 * Runs Airgap against a local TLS server that plays both gateway and update service, with seeds,
 * cache and database in a temporary directory. The fixture saves that server as the gateway, so
 * requests for the invented host updates.t.example arrive there. Tests steer it by setting a reply
 * per path and by writing seed files, and start out unregistered, so lookups use the seeds until
 * Register is called. Results are read back from the server's record of requests, the uploads, the
 * cache directory and the log.
 */
#include "backend/pkg/setup/airgap/airgap.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/setup/airgap/seed_sync.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "base/archive/testing/builder.h"
#include "base/http/testing/testing.h"
#include "base/os/file.h"
#include "base/testing/testing.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using seedarchive::Artifact;
using test::ErrorOf;
using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A package's content is its entry's name.
Artifact Package(std::string role, std::string name, std::string version,
                 std::string arch = "x86_64") {
  const std::string path = name + version + arch;
  // The hash fits because WriteSeed stores the path as the content, such as "ovix1.10.0x86_64". No
  // metadata_sha256 is set, so all artifacts can share one unchecked sidecar.
  return {.role = role,
          .name = name,
          .version = version,
          .release = 1,
          .architecture = arch,
          .path = path,
          .metadata_path = "sidecar",
          .sha256 = crypto::Sha256Hex(path)};
}

class AirgapTest : public ::testing::Test {
 protected:
  AirgapTest() {
    EXPECT_OK(SeedTenantDomain(*db_));
    EXPECT_OK(SaveOutboundConnectivity(
        *db_, BuildOutboundConnectivityAirgapped("t.example", gateway_.address(), "")));
  }

  // It is a seed of its first artifact.
  void WriteSeed(const std::string& file, const std::vector<Artifact>& artifacts,
                 const crypto::PrivateKey* signer = nullptr) {
    const std::string manifest = json::Write(seedarchive::Manifest{.format_version = 1,
                                                                   .component = artifacts[0].name,
                                                                   .version = artifacts[0].version,
                                                                   .artifacts = artifacts});
    std::vector<test::TarMember> members = {{"manifest.json", manifest}};
    // The signature has to follow the manifest directly, or the seed counts as unsigned.
    if (signer) members.push_back({"manifest.json.sig", Must(signer->Sign(manifest))});
    members.push_back({"sidecar", R"({"size_installed":9,"docker_digest":"image"})"});
    for (const Artifact& artifact : artifacts) members.push_back({artifact.path, artifact.path});
    home_.Write("seeds/" + file, test::Tar(members));
  }

  // The server demands a client certificate, so before this call a direct request to it fails in
  // the handshake.
  void Register() {
    const net::KeyPair pair = test::SelfSigned();
    ASSERT_OK(db_->SetRegistration({.launcher_id = "launcher-1",
                                    .private_key_pem = pair.key_pem,
                                    .certificate_pem = pair.certificate_pem}));
  }

  void Answer(const std::string& path, int status, std::string body = "") {
    (*answers_.Lock())[path] = {status, std::move(body)};
  }

  Result<PackageMetadataResponse> Lookup(std::string component, std::string version = "") {
    return airgap_.getPackageMetadataAirgapped(
        {}, {.component = component, .arch = "x86_64", .version = version});
  }

  // The cache directory may not exist yet, which counts as empty.
  std::vector<std::string> Cached() {
    return os::ListDir(home_ / "cache").value_or(std::vector<std::string>());
  }

  test::ScopedEnv tenant_{"LAUNCHER_TENANT_DOMAIN", "t.example"};
  test::LogCapture log_;
  test::TempDir home_;
  // Declared before gateway_, whose handler uses both from the server's side; members are
  // destroyed in reverse, so they outlive the server.
  Guarded<std::map<std::string, std::pair<int, std::string>>> answers_;
  Guarded<std::vector<std::string>> uploads_;
  test::HttpServer gateway_{[this](http::Request& request, http::ResponseWriter& reply) {
                              const std::string body = Must(request.body.ReadAll());
                              // Recorded whatever status is sent back, so a refused upload counts
                              // as well.
                              if (request.path == "/v1/release") uploads_.Lock()->push_back(body);
                              // A path without an answer gets a new entry with status 0, which is
                              // sent as 404.
                              const auto [status, text] = (*answers_.Lock())[request.path];
                              reply.Send(status ? status : 404, "text/plain", text);
                            },
                            {.tls = true, .require_client_certificate = true}};
  std::unique_ptr<db::Database> db_ = Must(db::Database::New(home_ / "db"));
  PackageCache cache_{home_ / "cache"};
  Airgap airgap_{*db_, cache_, home_ / "seeds", {.tls = {.skip_verify = true}}};
};

TEST_F(AirgapTest, TheNewestSeedIsStagedOnceWithItsSubComponents) {
  WriteSeed("a.tar", {Package("main", "ovix", "1.9.3")});
  WriteSeed("b.tar", {Package("main", "ovix", "1.10.0"), Package("sub", "relay", "2"),
                      Package("sub", "relay", "2", "aarch64")});
  // Four lookups at once must share one extraction per package, which the log count below
  // confirms.
  TaskGroup racers;
  for (int i = 0; i < 4; ++i) racers.Go([&](const Context&) { EXPECT_OK(Lookup("ovix")); });
  racers.Wait();

  const PackageMetadataResponse found = Must(Lookup("ovix"));
  EXPECT_EQ(fmt::format("{} {} {} {} {}", found.release, found.channel, found.size_installed,
                        found.docker_digest, found.cached),
            "1 seed 9 image true");
  EXPECT_EQ(Must(os::ReadFile(found.cache_path)), "ovix1.10.0x86_64");
  // Staging ovix brings along the relay for the requested architecture and leaves out the aarch64
  // one.
  EXPECT_THAT(Cached(), ElementsAre(StartsWith("ovix-1.10.0-"), StartsWith("relay-2-x86_64-")));
  // Splitting gives one piece more than there are matches, hence the 1 taken off. The two
  // extractions are ovix and relay; the warning about a.tar appears once despite five lookups.
  EXPECT_EQ(text::Split(log_.text(), "[Airgap] Extracting").size() - 1, 2u);
  EXPECT_EQ(text::Split(log_.text(), "[WARN] [Airgap] Seed a.tar is unsigned").size() - 1, 1u);
  EXPECT_EQ(Must(Lookup("ovix", "1.9.3")).version, "1.9.3");

  // The newest seed of a component decides: version 2 lacks x86_64, and the lookup fails rather
  // than step back to 1.10.0, which has it.
  WriteSeed("c.tar", {Package("main", "ovix", "2", "aarch64")});
  EXPECT_EQ(ErrorOf(Lookup("ovix")), "airgapped: seed c.tar has no ovix artifact for x86_64");
  EXPECT_EQ(ErrorOf(Lookup("qg")),
            "airgapped: no seed archive for qg (version \"\") in " + (home_ / "seeds"));
}

TEST_F(AirgapTest, AHostileArtifactWritesNothing) {
  // The first digest is 64 characters long (16 of path and 48 of filler), so a check of length
  // alone would let it through. The last one is well formed and fails only when compared with the
  // content.
  const std::tuple<std::string Artifact::*, std::string, std::string> cases[] = {
      {&Artifact::sha256, "/../../../victim" + std::string(48, 'a'), "invalid sha256"},
      {&Artifact::sha256, "abc", "invalid sha256"},
      {&Artifact::version, "1/../../x", "invalid version"},
      {&Artifact::sha256, std::string(64, 'a'), "SHA256 mismatch"},
  };
  for (const auto& [field, value, message] : cases) {
    Artifact artifact = Package("main", "qg", "1");
    artifact.*field = value;
    WriteSeed("qg.tar", {artifact});
    EXPECT_THAT(ErrorOf(Lookup("qg")), HasSubstr(message));
    EXPECT_THAT(Cached(), ElementsAre());
  }
}

TEST_F(AirgapTest, TrustedKeysDecideWhichSeedsCount) {
  const auto ours = Must(crypto::PrivateKey::GenerateEd25519());
  const auto theirs = Must(crypto::PrivateKey::GenerateEd25519());
  WriteSeed("a.tar", {Package("main", "ovix", "1")}, &ours);
  WriteSeed("b.tar", {Package("main", "ovix", "2")}, &theirs);
  WriteSeed("c.tar", {Package("main", "qg", "1")});
  home_.Write("seeds/d.tar", "junk");
  auto offered = [&] { return airgap_.GetAirgappedStatus({}).seed_components; };
  // Without trusted.pub, signatures do not matter: unsigned qg and both ovix seeds count, the
  // newer ovix is shown, and the junk file is passed over.
  EXPECT_THAT(offered(), ElementsAre("ovix 2", "qg 1"));
  home_.Write("seeds/trusted.pub", ours.Public().Pem());
  // With a key in place, the unsigned seed and the one signed by another key drop out, so the
  // older ovix 1 is offered.
  EXPECT_THAT(offered(), ElementsAre("ovix 1"));
  // A key file without keys shuts out every seed instead of lifting the check. The status shows
  // this as an empty list, while a lookup returns the reason.
  home_.Write("seeds/trusted.pub", "");
  EXPECT_THAT(offered(), ElementsAre());
  EXPECT_THAT(ErrorOf(Lookup("ovix")), StartsWith("failed to load trusted.pub: "));
}

TEST_F(AirgapTest, TheUpdateServiceComesBeforeTheSeedsOnceRegistered) {
  WriteSeed("a.tar", {Package("main", "ovix", "1")});
  Answer(kMetadataPath, 200, R"({"component":"ovix","version":"5","cached":true})");
  // The service has an answer ready, but an unregistered appliance does not ask it.
  EXPECT_EQ(Must(Lookup("ovix")).version, "1");

  Register();
  const PackageMetadataResponse found = Must(Lookup("ovix"));
  EXPECT_EQ(found.version, "5");
  // The reply claimed true; the local cache, which lacks version 5, overrules it.
  EXPECT_FALSE(found.cached);
  // The connection went to the gateway's address, yet the request still names the service.
  EXPECT_EQ(gateway_.seen().at(0).headers.Get("Host"), "updates.t.example");

  // Three ways to end at the seed: with 200 the probe passes but "<html>" does not decode, with
  // 404 the probe passes and the lookup is refused, and with 500 the probe itself fails.
  for (const auto& [status, up] : {std::pair(200, true), {404, true}, {500, false}}) {
    Answer(kMetadataPath, status, "<html>");
    EXPECT_EQ(airgap_.probeLocalUpdateService({}).has_value(), up);
    EXPECT_EQ(Must(Lookup("ovix")).version, "1");
  }
  Answer(kSubDownloadURLPath, 410, "gone");
  EXPECT_EQ(ErrorOf(airgap_.fetchSubDownloadURLFrom({}, "https://updates.t.example", {})),
            "local update service returned 410: gone");
}

// Unchecked, the first digest names home/victim000.apk, which its mismatch would delete.
TEST_F(AirgapTest, ADigestFromTheServiceNeverLeavesTheCache) {
  Register();
  home_.Write("victim000.apk", "keep");
  // Both digests are 64 characters long, 13 + 51 and 12 + 52, like a real one. They cover both
  // kinds of slash.
  for (const std::string& digest :
       {"/../../victim" + std::string(51, '0'), "..\\..\\victim" + std::string(52, '0')}) {
    const json::Value answer{
        {"component", "ovix"}, {"version", "5"}, {"architecture", "x86_64"}, {"sha256", digest}};
    Answer(kMetadataPath, 200, answer.dump());
    // A bad digest does not fail the lookup; the package is merely reported as not cached.
    const PackageMetadataResponse found = Must(Lookup("ovix"));
    EXPECT_FALSE(found.cached);
    EXPECT_EQ(found.cache_path, "");
  }
  EXPECT_EQ(home_.Read("victim000.apk"), "keep");
}

TEST_F(AirgapTest, AProxyTakesTheGatewaysPlace) {
  Register();
  const test::HttpServer proxy([](auto&, http::ResponseWriter& reply) { reply.Error(403, ""); });
  const Verdict verdict =
      airgap_.TestAirgappedRoute({}, {gateway_.address(), "http://u:hunter2@" + proxy.address()});
  // The message has no opening words about the gateway, because with a proxy set the gateway is
  // not dialled.
  EXPECT_THAT(verdict.message, StartsWith("No local update service reachable and no seed"));
  // The proxy is asked for the service by name, not for the gateway's address.
  EXPECT_EQ(proxy.seen().at(0).target, "updates.t.example:443");
  EXPECT_TRUE(gateway_.seen().empty());
  EXPECT_FALSE(log_.Has("hunter2"));
}

TEST_F(AirgapTest, SyncUploadsASeedUntilTheServiceHasTakenIt) {
  WriteSeed("a.tar", {Package("main", "ovix", "1")});
  Register();
  FakeClock clock;
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) { SeedSync(*db_, airgap_).Run(ctx, clock); });
  ASSERT_TRUE(clock.AwaitTimer(30s));
  // Advancing 120 s fires the pending timer, be it the first of 30 s or a later one. The next
  // timer is set when the pass is over, so waiting for it makes the upload count final.
  auto pass = [&](int upload_status) {
    Answer("/v1/release", upload_status);
    clock.Advance(120s);
    EXPECT_TRUE(clock.AwaitTimer(120s));
    return uploads_.Get().size();
  };

  // A 403 does not say that the package is missing, so nothing is uploaded; the 404 below does.
  Answer(kMetadataPath, 403);
  EXPECT_EQ(pass(200), 0u);
  Answer(kMetadataPath, 404);
  EXPECT_EQ(pass(201), 1u);
  // The reply 201 did not settle the matter, so the seed goes up again; after a 200 it is done.
  EXPECT_EQ(pass(200), 2u);
  EXPECT_EQ(uploads_.Get().at(1), home_.Read("seeds/a.tar"));
  const size_t requests = gateway_.seen().size();
  pass(200);
  // Once the seed is taken, a further pass sends no request at all, not even a probe.
  EXPECT_EQ(gateway_.seen().size(), requests);

  WriteSeed("b.tar", {Package("main", "qg", "1")});
  // A 200 means the catalog already has qg, so the count stays at 2.
  Answer(kMetadataPath, 200);
  EXPECT_EQ(pass(200), 2u);
  EXPECT_TRUE(log_.Has("qg v1 already in the update service catalog"));
}

}  // namespace
}  // namespace tovak::setup

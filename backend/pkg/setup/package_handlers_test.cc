/*
 * Exercises package metadata, downloads, the cache and schema lookup against a fake cloud whose
 * answers each test can replace. The fixture builds one small package and derives its digest,
 * cache name and metadata from it, so a test breaks the agreement by changing one answer.
 * Concurrent tests hold a transfer open after a known number of bytes, then watch the partial file
 * and the log until the clients have reached the wanted point. Only then do they cancel, resume or
 * stop, which keeps the outcome independent of thread timing.
 */
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/packages/download.h"
#include "backend/pkg/setup/testing/fixture.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/crypto/hash.h"
#include "base/http/event_stream.h"
#include "base/os/file.h"

namespace tovak::setup {
namespace {

using test::ErrorOf;
using test::Must;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class Packages : public test::SetupTest {
 protected:
  Packages() {
    // Keeps the last request body in asked_ and answers with whatever metadata_ holds at that
    // moment, so a test may change either answer between two requests.
    OnCloud(kMetadataPath, [this](http::Request& request, http::ResponseWriter& reply) {
      asked_.Set(Must(request.body.ReadAll()));
      reply.Json(200, metadata_.Get());
    });
    // The address leads back to the fake cloud: its path "/p" picks the handler below, and its
    // query is what Transfers() recognizes.
    OnCloud(kMainDownloadURLPath, 200, R"({"download_url":"https://s3.example/p?sig=1"})");
    OnCloud("/p", 200, package_);
  }

  // Runs one download request through the router and reads its event stream to the end. The last
  // record therefore holds the outcome, and earlier ones are progress.
  std::vector<DownloadProgress> Download(const Context& ctx = {}) {
    http::Request request = test::MakeRequest("GET", "/api/package/download?component=ovix");
    request.ctx = ctx;
    http::EventReader events(test::Call(router_, std::move(request)).body);
    std::vector<DownloadProgress> records;
    while (auto event = Must(events.Next())) {
      records.push_back(Must(json::Read<DownloadProgress>(event->data)));
    }
    return records;
  }

  // Sends the first `sent` bytes, then the rest once `resume` fires.
  void StallDownloads(const Signal& resume, size_t sent = 1) {
    // Captures by value, because the handler outlives this call. The copied signal still answers
    // to the caller's Fire().
    OnCloud("/p", [=, this](http::Request& request, http::ResponseWriter& reply) {
      reply.Write(package_.substr(0, sent));
      // Without the flush the first bytes could stay buffered, and a test waiting for the partial
      // file would never see them.
      reply.Flush();
      // When the request is cancelled first, the wait fails and the rest is never sent.
      if (resume.Wait(request.ctx)) reply.Write(package_.substr(sent));
    });
  }

  bool AwaitPartialFile(size_t size = 1) {
    return test::Eventually([&] { return home_.Read("cache/" + name_ + ".tmp").size() == size; });
  }

  // Waits until `count` requests wait for a transfer that another started.
  bool AwaitJoined(size_t count) {
    // The log covers the whole test, so `count` is a total and not an increase. The line is logged
    // after the waiter has been counted, so a cancellation that follows cannot mistake the first
    // client for the last one.
    return test::Eventually([&] {
      const std::string text = log_.text();
      size_t joined = 0;
      for (size_t at = 0; (at = text.find("already under way", at)) != std::string::npos; ++at) {
        ++joined;
      }
      return joined == count;
    });
  }

  // How often the storage was asked for the package.
  size_t Transfers() {
    // Metadata and address lookups have other targets, so they do not count here.
    return std::ranges::count_if(cloud_.seen(),
                                 [](const auto& seen) { return seen.target.starts_with("/p?"); });
  }

  std::vector<std::string> Cached() {
    return os::ListDir(home_ / "cache").value_or(std::vector<std::string>());
  }

  // The order of these members matters: the digest is made from the package, the name from the
  // digest, and the metadata from package and digest.
  const std::string package_ = test::TarGz(
      {{"software/ovix/1.0/schema.yaml", "{component: ovix, version: 1.0, profiles: {big: {}}}"}});
  const std::string sha_ = crypto::Sha256Hex(package_);
  const std::string name_ = "ovix-1.0-x86_64-" + sha_.substr(0, 16) + ".apk";
  // Claims to be cached although a new test has no such file. Tests that count transfers would
  // fail if this claim from the cloud were believed, since a download ends early for cached
  // metadata.
  Guarded<PackageMetadataResponse> metadata_{{.component = "ovix",
                                              .version = "1.0",
                                              .architecture = "x86_64",
                                              .sha256 = sha_,
                                              .size_compressed = std::ssize(package_),
                                              .cached = true,
                                              .docker_digest = "image"}};
  Guarded<std::string> asked_;
};

TEST_F(Packages, ADownloadPinsTheSchemaForGood) {
  ASSERT_OK(UpdateComponentState(Context(), *db_, {.package = "ovix"}));
  const auto records = Download();
  // The clock is not advanced, so no progress record falls due and only the final one arrives.
  ASSERT_EQ(records.size(), 1);
  EXPECT_TRUE(records[0].complete);
  EXPECT_EQ(Must(os::ReadFile(records[0].file_path)), package_);
  EXPECT_THAT(Cached(), ElementsAre(name_));

  EXPECT_EQ(Get("/api/v1/components/ovix/schema").Json()["Version"], "1.0");
  // With the package gone, the profiles below can only come from the copy of the schema that was
  // kept.
  ASSERT_OK(os::RemoveAll(home_ / "cache"));
  EXPECT_EQ(Get("/api/package/ovix/profiles").body,
            R"({"component":"ovix","profiles":[{"name":"big","description":""}]})"
            "\n");
}

// Each step breaks the download one stage earlier or in another way: digest, status, connection,
// file name, metadata. The empty directory at the end covers them all.
TEST_F(Packages, AFailedDownloadLeavesNothing) {
  OnCloud("/p", 200, "tampered");
  EXPECT_THAT(Download().back().error,
              StartsWith("Downloaded file hash mismatch! Expected: " + sha_));
  OnCloud("/p", 403, "expired");
  EXPECT_EQ(Download().back().error, "S3 returned status 403: expired");
  OnCloud("/p", [](auto&, http::ResponseWriter& reply) {
    reply.Write("part");
    reply.Flush();
    reply.Abort();
  });
  EXPECT_THAT(Download().back().error, StartsWith("Download error: "));
  // A digest is also part of the file name, so one with path separators must be refused before any
  // file is created.
  metadata_.Lock()->sha256 = "/../../x";
  EXPECT_EQ(Download().back().error, R"(Failed to create file: invalid sha256 "/../../x")");
  OnCloud(kMetadataPath, 503, "down");
  EXPECT_EQ(Download().back().error, "Failed to get metadata: package service returned 503: down");
  EXPECT_THAT(Cached(), IsEmpty());
}

TEST_F(Packages, ATransferEndsWithItsLastWaiterOrTheService) {
  // Nobody keeps this signal to fire it, so these transfers can end only by cancellation.
  StallDownloads(Signal());
  auto cancelled = [&](const Context& ctx) {
    EXPECT_EQ(Download(ctx).back().error, "Download cancelled");
  };
  TaskGroup first, second;
  first.Go(cancelled);
  ASSERT_TRUE(AwaitPartialFile());
  second.Go(cancelled);
  ASSERT_TRUE(AwaitJoined(1));
  // The client that started the transfer leaves first. One waiter remains, so the partial file
  // must still be there with its single byte.
  first.Stop();
  EXPECT_EQ(home_.Read("cache/" + name_ + ".tmp").size(), 1);
  second.Stop();
  // No polling is needed: the last client to leave returns only after the transfer has removed its
  // partial file.
  EXPECT_THAT(Cached(), IsEmpty());

  TaskGroup third;
  third.Go(cancelled);
  ASSERT_TRUE(AwaitPartialFile());
  service_.Stop();
  // Waits without cancelling the client, so it is the stopped service that must end the request.
  third.Wait();
  EXPECT_THAT(Cached(), IsEmpty());
  // The first two clients shared one transfer and the third needed its own, which makes two.
  EXPECT_EQ(Transfers(), 2);
  EXPECT_EQ(Download().back().error, "Download cancelled");
}

TEST_F(Packages, WaitersShareOneTransferAndItsProgress) {
  const Signal resume;
  StallDownloads(resume);
  std::vector<DownloadProgress> first, second;
  TaskGroup clients;
  clients.Go([&](const Context& ctx) { first = Download(ctx); });
  ASSERT_TRUE(AwaitPartialFile());
  clients.Go([&](const Context& ctx) { second = Download(ctx); });
  ASSERT_TRUE(AwaitJoined(1));
  // Must come before Fire(), so that the remaining bytes arrive with one second on the clock. That
  // is past the reporting interval, and makes the speed equal to the byte count.
  clock_.Advance(1s);
  resume.Fire();
  clients.Wait();

  // One progress record and the final one. The rest of the package fits in one block, and the
  // clock then stands still, so nothing more falls due.
  ASSERT_EQ(first.size(), 2);
  EXPECT_EQ(first[0].speed_bps, first[0].bytes_downloaded);
  EXPECT_EQ(first[0].bytes_downloaded, std::ssize(package_));
  ASSERT_EQ(second.size(), 2);
  EXPECT_EQ(second[0].bytes_downloaded, first[0].bytes_downloaded);
  EXPECT_TRUE(first[1].complete && second[1].complete);
  EXPECT_EQ(second[1].file_path, first[1].file_path);
  // Two metadata requests, one request for the address and one transfer.
  EXPECT_EQ(cloud_.seen().size(), 4);
}

TEST_F(Packages, AFetchOthersWaitForOutlivesTheRequestThatStartedIt) {
  const Signal resume;
  const size_t half = package_.size() / 2;
  StallDownloads(resume, half);
  TaskGroup starter, others;
  starter.Go(
      [&](const Context& ctx) { EXPECT_EQ(Download(ctx).back().error, "Download cancelled"); });
  ASSERT_TRUE(AwaitPartialFile(half));
  std::vector<DownloadProgress> waited[4];
  for (auto& records : waited) others.Go([&](const Context& ctx) { records = Download(ctx); });
  ASSERT_TRUE(AwaitJoined(4));
  // The starter has to be gone before the rest is sent, or it could see the download complete
  // instead of cancelled. The count of waiters drops from five to four, so the transfer goes on.
  starter.Stop();
  resume.Fire();
  others.Wait();

  for (const auto& records : waited) {
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records.back().complete) << records.back().error;
    EXPECT_EQ(home_.Read("cache/" + name_), package_);
  }
  EXPECT_EQ(Transfers(), 1);
}

// The content does not match the digest in the metadata and is still stored, but under a name that
// differs from the canonical one. The size 8 is the length of "anything".
TEST_F(Packages, AnUncheckedDownloadNeverTakesTheCanonicalName) {
  OnCloud("/p", 200, "anything");
  EXPECT_EQ(Must(DownloadPackage({}, service_.packages(), "ovix", "x86_64")).size, 8);
  EXPECT_THAT(Cached(), ElementsAre("tovak-ovix-1.0-r0.apk"));
}

TEST_F(Packages, SubComponentAddressesMustDecode) {
  auto ask = [&] {
    return service_.packages().GetSubComponentDownloadURL({}, "relay", "1", "arm");
  };
  OnCloud(kSubDownloadURLPath, 200, R"({"size":7})");
  // An answer that lacks the other fields is accepted as long as it is valid JSON.
  EXPECT_EQ(Must(ask()).size, 7);
  OnCloud(kSubDownloadURLPath, 200, "<html>");
  EXPECT_THAT(ErrorOf(ask()), StartsWith("failed to decode response: "));
}

TEST_F(Packages, TheCacheTrustsOnlyContent) {
  auto check = [&](const Context& ctx = {}) {
    return service_.cache().CheckPackageCache(ctx, {"ovix", "1.0", "x86_64", sha_});
  };
  home_.Write("cache/" + name_, "wrong");
  home_.Write("cache/a.apk.tmp", package_);
  home_.Write("cache/staged.apk", package_);
  // The canonical file has the wrong content, so this check removes it and reports nothing,
  // although a matching file is staged. The next check finds the canonical name free, searches the
  // directory and renames staged.apk. The ".tmp" file has the right content too but is never
  // considered.
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(check(), home_ / ("cache/" + name_));

  const CancelContext cancelled;
  cancelled.Cancel();
  // A cancelled check cannot finish the hash, and must leave the good file in place.
  EXPECT_EQ(check(cancelled), std::nullopt);
  EXPECT_THAT(Cached(), ElementsAre("a.apk.tmp", name_));
}

TEST_F(Packages, MetadataOfACachedPackageIdentifiesOnlyTheChosenOne) {
  // Sets the chosen package, asks for the metadata of "ovix" and returns the digest that the
  // wizard then has on record.
  auto chosen_after_asking = [&](const std::string& package) {
    EXPECT_OK(UpdateComponentState(Context(), *db_, {.package = package}));
    Post("/api/package/metadata", R"({"component":"ovix"})");
    return Must(GetWizardProgress(Context(), *db_)).component.sha256;
  };
  EXPECT_EQ(chosen_after_asking(""), "");
  home_.Write("cache/" + name_, package_);
  // The package is cached now, but another one is chosen, so its digest must not be recorded.
  EXPECT_EQ(chosen_after_asking("qg"), "");
  EXPECT_EQ(chosen_after_asking(""), sha_);
}

TEST_F(Packages, RequestsCarryTheCredentialAndTheClustersPin) {
  auto asked_for = [&](const std::string& component, const std::string& version) {
    EXPECT_OK(service_.packages().GetPackageMetadata({}, component, "arm", version));
    return asked_.Get();
  };
  ON_CALL(daemon_, PackageServiceAuthorization).WillByDefault(::testing::Return("Bearer t"));
  ASSERT_OK(UpdateComponentState(Context(), *db_, {.package = "ovix"}));
  ASSERT_OK(UpdateProvisioning(Context(), *db_, "ovix", {.version = "2", .docker_digest = "d"}));

  // The pinned version and image digest are filled in only when the caller names no version and
  // the component is the pinned one. The next two cases each miss one of these conditions.
  EXPECT_EQ(asked_for("ovix", ""),
            R"({"component":"ovix","arch":"arm","version":"2","docker_digest":"d"})");
  EXPECT_EQ(asked_for("ovix", "3"), R"({"component":"ovix","arch":"arm","version":"3"})");
  EXPECT_EQ(asked_for("qg", ""), R"({"component":"qg","arch":"arm"})");
  EXPECT_EQ(cloud_.seen()[0].headers.Get("Host"), "services.cloud.example");
  EXPECT_EQ(cloud_.seen()[0].headers.Get("Authorization"), "Bearer t");
}

TEST_F(Packages, NeitherAnAirGapNorDevelopmentAsksTheCloud) {
  ASSERT_OK(SaveOutboundConnectivity(*db_, {.mode = kOutboundAirgapped}));
  EXPECT_EQ(Get("/api/package/download-url?component=ovix").body,
            "airgapped: no local update service reachable and package not staged from seeds\n");

  home_.Write("dev/ovix/schema.yaml", "{component: ovix, version: 9}");
  // Stays set until the test ends, so the download and the schema request below both read the
  // local directory.
  test::ScopedEnv schemas("LAUNCHER_SCHEMA_DIR", home_ / "dev");
  EXPECT_EQ(Download().back().docker_digest, "dev-mode-mock-digest");
  EXPECT_EQ(Get("/api/v1/components/ovix/schema").Json()["Version"], "9");
  // This path would lead back to the existing ovix directory, so the failure shows that the name
  // itself is refused.
  EXPECT_THAT(ErrorOf(LoadSchemaFromLocalFile("../dev/ovix")), StartsWith("schema file not found"));
  // Covers the air-gapped half as well as the development half.
  EXPECT_THAT(cloud_.seen(), IsEmpty());
}

TEST_F(Packages, InstalledSchemaIsReadAgainWhenItsCopyIsDamaged) {
  auto installed = [&] {
    return service_.schemas().GetInstalledComponentSchema({}, "ovix", "x86_64");
  };
  ASSERT_OK(db_->RecordMainComponentInstalled("ovix", "1.0", sha_, "", ""));
  // An unclosed bracket does not parse, so the stored copy is useless and the package itself is
  // needed.
  ASSERT_OK(db_->SetCachedSchema("ovix", "1.0", sha_, "["));
  EXPECT_TRUE(installed().error().Is(kErrPackageNotCached));
  home_.Write("cache/" + name_, package_);
  EXPECT_OK(installed());
  // Reading the package must also have replaced the damaged copy.
  EXPECT_OK(ParseSchema(Must(db_->GetCachedSchema("ovix", "1.0", sha_))));
}

TEST_F(Packages, BrokenPackagesSayWhatIsWrong) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"this is no archive", "failed to create gzip reader: "},
      {test::TarGz({{"other", ""}}), "schema.yaml not found in APK"},
      {test::TarGz({{"schema.yaml", "version: 1"}}),
       "failed to parse schema: schema missing required field: component"},
  };
  for (const auto& [content, want] : cases) {
    EXPECT_THAT(ErrorOf(ExtractSchemaFromAPK(home_.Write("p.apk", content))), StartsWith(want));
  }
}

TEST_F(Packages, SubtreesCheckThePathBeforeTheMethod) {
  // An unknown path answers 404 even for a wrong method; checking the method first would give 405.
  EXPECT_EQ(Post("/api/package/ovix/flavors", "").status, 404);
  EXPECT_EQ(Post("/api/package/ovix/profiles", "").status, 405);
  EXPECT_EQ(Get("/api/v1/components/ovix").status, 404);
  EXPECT_EQ(Get("/api/package/download").body, "missing component parameter\n");
}

}  // namespace
}  // namespace tovak::setup

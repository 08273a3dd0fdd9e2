#include "backend/pkg/setup/summary/summary.h"
#include "backend/pkg/setup/testing/fixture.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/crypto/testing/authority.h"

namespace tovak::setup {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr char kSchema[] = R"(
component: ovix
version: "1.0"
profiles: {big: {name: Big one}}
parameters:
  - {name: PORT, category: standard, type: integer, default: 80}
  - {name: SIZE, category: standard, default: small}
  - {name: SITE, category: standard}
  - {name: SECRET, category: standard, type: password}
  - name: PROXY
    category: constant
    value: {binding: "{launcher.base_domain}", condition: "{false}"}
summaries:
  bootstrap: &summary
    description: "{wizard.component} {wizard.version.major} {version} {wizard.other} {} {open"
    items:
      - {label: A, source: "{profile.display_name}, {wizard.outbound_display}"}
      - {label: B, source: "{cert.domain} until {cert.expiration}", format: date}
      - {label: C, source: PORT}
      - {label: D, source: SITE}
      - {label: E, source: SECRET}
  provisioned: *summary
)";

class Launching : public test::SetupTest {
 protected:
  Launching() {
    const std::string package =
        test::TarGz({{"software/ovix/1.0/schema.yaml", kSchema}, {"software/ovix/1.0/bin/ovix"}});
    const std::string sha = crypto::Sha256Hex(package);
    home_.Write("cache/ovix-1.0-x86_64-" + sha.substr(0, 16) + ".apk", package);
    const auto member = test::Identity::SelfSigned(
        {.common_name = "m.example", .not_after = Must(Time::Parse("2027-03-05T23:00:00Z"))});
    wizard_ = {.component = {.package = "ovix",
                             .version = "1.0",
                             .sha256 = sha,
                             .installation_mode = "bootstrap",
                             .selected_profile = "big"},
               .config = {{"PORT", 2000000}},
               .provisioning = {{"ovix",
                                 {.cert = member.ChainPem(),
                                  .key = member.KeyPem(),
                                  .configs = {{"PORT", "1"}, {"SITE", "oslo"}, {"PROXY", "p"}}}}}};
  }

  std::string Fetch(std::string_view step) {
    EXPECT_OK(SaveWizardProgress(Context(), *db_, wizard_));
    return Get(fmt::format("/api/wizard/{}", step)).body;
  }

  std::vector<std::string> SummaryLines() {
    const auto summary = Must(json::Read<ResolvedSummary>(Fetch("summary")));
    std::vector<std::string> lines = {summary.description};
    for (const auto& item : summary.items) lines.push_back(item.value + item.type + item.format);
    return lines;
  }

  bool HasPlan() { return GetProvisioningForComponent(Context(), *db_, "ovix").has_value(); }

  WizardProgress wizard_;
};

TEST_F(Launching, TheSummaryFillsTheTemplateOfTheMode) {
  EXPECT_THAT(
      SummaryLines(),
      ElementsAre("OVIX 1.0 {version} {wizard.other} {} {open", "Big one, Direct connection",
                  "m.example until Mar 5, 2027date", "2e+06", "", "password"));
  wizard_.component.installation_mode = "provisioned";
  EXPECT_THAT(SummaryLines(), ::testing::IsSupersetOf({"2e+06", "oslo"}));

  wizard_.provisioning.clear();
  wizard_.certificates = {.method = "upload", .domain = "d.example", .upload = CertificateData()};
  EXPECT_EQ(SummaryLines().at(2), "d.example until date");
  wizard_.component.installation_mode = "other";
  EXPECT_EQ(Fetch("summary"), "No summary for mode: other\n");
}

TEST_F(Launching, AJoinPlanFillsOnlyWhatIsNeitherEnteredNorComputed) {
  wizard_.component.installation_mode = "provisioned";
  EXPECT_THAT(Fetch("launch"), EndsWith(R"({"message":"Installation complete!","complete":true})"
                                        "\n\n"));
  const Values config = Must(db_->GetInstalledConfig()).value().parameters;
  EXPECT_EQ(config.at("PORT"), 2000000);
  EXPECT_EQ(config.at("SITE"), "oslo");
  EXPECT_EQ(config.at("SIZE"), "small");
  EXPECT_FALSE(config.contains("PROXY"));
  EXPECT_TRUE(HasPlan());
}

TEST_F(Launching, AnUnusedPlanGoesOnlyOnceTheComponentRuns) {
  EXPECT_CALL(daemon_, EnterOperatingMode)
      .WillOnce(::testing::Return(Fail("exit 3")))
      .WillOnce(::testing::Return(Result<void>()));
  EXPECT_THAT(Fetch("launch"), EndsWith(R"({"message":"Service failed to start: exit 3","error":)"
                                        R"("Failed to start service: exit 3","start_failed":true})"
                                        "\n\n"));
  EXPECT_EQ(daemon_.GetState(), state::State::kReady);
  EXPECT_TRUE(HasPlan());
  Fetch("launch");
  EXPECT_FALSE(HasPlan());
}

TEST_F(Launching, AnUnusableChoiceEndsTheStream) {
  const WizardComponentState good = wizard_.component;
  for (auto field : {&WizardComponentState::package, &WizardComponentState::version,
                     &WizardComponentState::sha256}) {
    wizard_.component = good;
    wizard_.component.*field = "../x";
    EXPECT_THAT(Fetch("launch"), HasSubstr(R"("error":"Installation failed: invalid )"));
  }
  wizard_.component = {};
  EXPECT_EQ(
      Fetch("launch"),
      "data: {\"message\":\"Loading configuration...\"}\n\n"
      "data: {\"message\":\"No component selected\",\"error\":\"No component selected\"}\n\n");
  EXPECT_FALSE(home_.Has("software"));
}

// A client that never reads.
struct StalledReply : http::ResponseWriter {
  void Abort() override {}
  bool write(std::string_view) override { return flush(); }
  bool flush() override { return !gone.Wait(); }
  Signal gone;
};

TEST_F(Launching, LaunchesTakeTurnsAndDependOnNoClient) {
  ASSERT_OK(SaveWizardProgress(Context(), *db_, wizard_));
  std::atomic<int> running = 0, finished = 0;
  const Signal release;
  ON_CALL(daemon_, EnterOperatingMode).WillByDefault([&](const Context& ctx, auto&) {
    EXPECT_EQ(++running, 1);
    EXPECT_TRUE(release.Wait(ctx));
    --running;
    ++finished;
    return Result<void>();
  });
  StalledReply stalled;
  TaskGroup clients;
  clients.Go([&](const Context&) {
    http::Request request = test::MakeRequest("GET", "/api/wizard/launch");
    router_(request, stalled);
  });
  EXPECT_TRUE(test::Eventually([&] { return running == 1; }));

  const CancelContext left;
  left.Cancel();
  http::Request request = test::MakeRequest("GET", "/api/wizard/launch");
  request.ctx = left;
  test::Call(router_, std::move(request));
  release.Fire();
  EXPECT_TRUE(test::Eventually([&] { return finished == 2; }));
  stalled.gone.Fire();
  service_.Stop();
}

TEST_F(Launching, AServiceThatIsStoppingSaysSoInPlaceOfAStream) {
  ASSERT_OK(SaveWizardProgress(Context(), *db_, wizard_));
  service_.Stop();
  const auto reply = Get("/api/wizard/launch");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "Service is shutting down\n");
}

}  // namespace
}  // namespace tovak::setup

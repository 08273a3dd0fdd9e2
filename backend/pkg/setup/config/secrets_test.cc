#include "backend/pkg/setup/config/secrets.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/setup/config/evaluation.h"
#include "base/testing/testing.h"

namespace tovak::setup {
namespace {

using test::ErrorOf;
using test::Must;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kProxy[] = "http://u:hunter2@proxy";
constexpr char kSchema[] = R"(
component: c
version: 1
parameters:
  - {name: VIA, category: standard, default: "{launcher.outbound_connectivity.proxy_url}"}
  - {name: BOUND, category: constant, value: "{launcher.outbound_connectivity.proxy_url}"}
  - name: CUT
    category: constant
    value: "{split(launcher.outbound_connectivity.proxy_credentials, ':')[1]}"
  - name: TOKEN
    scope: local
    populate_with_prompt:
      category: standard
      mode_override: {provisioned: {binding: "{provisioning.token}"}}
  - {name: SHARED, category: standard, type: password}
  - {name: BANNER, category: standard}
  - name: THEIRS
    category: standard
    value:
      binding: "{launcher.outbound_connectivity.proxy_url}"
      warn: "{provisioning.configs.THEIRS}"
)";

class Secrets : public ::testing::Test {
 protected:
  test::LogCapture log_;
  const ComponentSchema schema_ = Must(ParseSchema(kSchema));
  const Values inherited_{{"TOKEN", "t@hunter3"},
                          {"SHARED", "hunter4"},
                          {"THEIRS", "http://u:hunter5@proxy"},
                          {"LOGIN", "u:hunter2"}};
  const SecretMask mask_{
      schema_,
      {.outbound_connectivity = {.proxy_url = kProxy, .proxy_credentials = "u:hunter2"}},
      inherited_,
      ProvisioningData{.token = "t@hunter3"}};
};

TEST_F(Secrets, TheFormShowsNoneYetSeesAConflictBetweenTwo) {
  const auto form = EvaluateConfiguration(schema_, kModeProvisioned, "", mask_);
  EXPECT_THAT(json::Write(form) + log_.text(), Not(HasSubstr("hunter")));
  EXPECT_EQ(form.standard.at(0).default_value, "http://u:****@proxy");
  EXPECT_EQ(form.locked_by_cluster.at("TOKEN"), "t@****");
  EXPECT_TRUE(form.warnings.contains("THEIRS"));
}

TEST_F(Secrets, WhatIsPostedBackBecomesTheSecretAgain) {
  const auto form = EvaluateConfiguration(schema_, kModeProvisioned, "", mask_);
  Values posted = form.inherited;
  posted.erase("LOGIN");
  posted.insert({{"VIA", form.standard.at(0).default_value},
                 {"BOUND", form.preconfigured.at("BOUND")},
                 {"BANNER", "**** welcome ****"}});
  EXPECT_EQ(json::Write(Must(mask_.Unmask(posted, ""))),
            R"({"BANNER":"**** welcome ****","SHARED":"hunter4","THEIRS":"http://u:hunter5@proxy",)"
            R"("TOKEN":"t@hunter3","VIA":"http://u:hunter2@proxy"})");
}

TEST_F(Secrets, AMaskThatStandsForNothingIsRefused) {
  const SecretMask all_gone(schema_, {});
  const Values stale{{"VIA", "http://u:****@proxy"}, {"TOKEN", "t@****"}, {"SHARED", "****"}};
  for (const auto& [name, value] : stale) {
    EXPECT_THAT(ErrorOf(all_gone.Unmask({{name, value}}, "")), HasSubstr(name + " still holds"));
  }
  EXPECT_FALSE(mask_.Unmask({{"VIA", "http://u:****@other"}}, ""));
  EXPECT_OK(mask_.Unmask({{"SHARED", "a****b"}}, ""));
}

TEST(InstalledSecrets, AreShownAsMasksThatStandForThemWhenPostedBack) {
  const ComponentSchema schema = Must(ParseSchema(kSchema));
  WizardProgress stored;
  stored.config = {{"SHARED", "hunter2"}, {"BANNER", "hello"}, {"UNSET", ""}};
  stored.certificates = CertificatesState{.upload = CertificateData{.cert = "C", .key = "K"}};

  const WizardProgress shown = MaskSecrets(&schema, stored);
  EXPECT_EQ(json::Write(shown.config), R"({"BANNER":"hello","SHARED":"****","UNSET":""})");
  EXPECT_EQ(shown.certificates->upload->cert, "C");
  EXPECT_EQ(shown.certificates->upload->key, "****");
  EXPECT_EQ(json::Write(MaskSecrets(nullptr, stored).config),
            R"({"BANNER":"****","SHARED":"****","UNSET":""})");

  WizardProgress posted = shown;
  posted.config["BANNER"] =
      "****";  // The operator's own text, for a parameter that is no password.
  posted.config["NEW"] = "****";
  KeepMaskedSecrets(&schema, stored, posted);
  EXPECT_EQ(json::Write(posted.config),
            R"({"BANNER":"****","NEW":"****","SHARED":"hunter2","UNSET":""})");
  EXPECT_EQ(posted.certificates->upload->key, "K");

  posted.certificates->upload->key = "another key";
  posted.config["SHARED"] = "changed";
  KeepMaskedSecrets(&schema, stored, posted);
  EXPECT_EQ(posted.certificates->upload->key, "another key");
  EXPECT_EQ(posted.config["SHARED"], "changed");
}

}  // namespace
}  // namespace tovak::setup

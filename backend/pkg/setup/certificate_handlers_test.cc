#include "backend/pkg/setup/testing/fixture.h"
#include "base/crypto/encoding.h"
#include "base/crypto/testing/authority.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using test::Must;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Certificates : public test::SetupTest {
 protected:
  // A request's id is its certificate, as the answer to a poll carries it.
  Certificates() {
    OnCloud("/v1/certificate", [this](http::Request& request, http::ResponseWriter& reply) {
      if (request.method == "GET") {
        if (!issuing_.Wait(request.ctx)) return;
        return reply.Json(200, {{"status", "OK"}, {"certificate", request.query.Get("id")}});
      }
      const std::string csr = json::ToText(Must(request.ReadJson<json::Value>()).at("Csr"));
      reply.Write(crypto::Base64Encode(ca_.SignCsr(Must(crypto::Base64Decode(csr))).Pem()));
    });
  }

  std::string Stream(const std::string& domain) {
    return Get("/api/certificates/letsencrypt?domain=" + domain).body;
  }

  static std::string DeliveredName(std::string_view stream) {
    const json::Value last = Must(json::Parse(text::CutLast(stream, "data: ").value().second));
    const auto pair = Must(crypto::KeyPair::Parse(json::ToText(last.at("certificate")),
                                                  json::ToText(last.at("private_key"))));
    return pair.chain.front().subject().common_name;
  }

  const test::Identity ca_ = test::Identity::Root();
  const Signal issuing_;
};

TEST_F(Certificates, ValidationChecksOnlyThatThePairFits) {
  const auto expired = ca_.Issue({.common_name = "a.example", .not_after = clock_.Now() - 36h});
  auto validate = [&](const std::string& key) {
    const json::Value pair{{"certificate", expired.ChainPem() + ca_.ChainPem()},
                           {"private_key", key}};
    return Post("/api/certificates/validate", pair.dump()).body;
  };
  EXPECT_EQ(validate(expired.KeyPem()),
            R"({"days_remaining":-1,"issuer":"Test Root","subject":"a.example","valid":true,)"
            R"("valid_from":"2020-01-01 00:00:00","valid_until":"2025-12-30 12:00:00"})"
            "\n");
  EXPECT_THAT(validate(ca_.KeyPem()), StartsWith(R"({"error":"certificate/key validation failed)"));
  EXPECT_EQ(validate(""), "missing certificate or private_key\n");
}

TEST_F(Certificates, TheDevelopmentKeyNeedsItsSwitch) {
  const test::ScopedEnv almost("LAUNCHER_MOCK_CERTS", "TRUE");
  EXPECT_EQ(Post("/api/certificates/generate", R"({"domain":"a"})").body,
            "Failed to generate certificate: development certificates are not enabled\n");
}

TEST_F(Certificates, OnlyNamesBelowTheBaseDomainAreRequested) {
  EXPECT_EQ(Stream(""), "missing domain parameter\n");
  for (const char* domain : {"cloud.example", "xcloud.example"}) {
    EXPECT_THAT(Stream(domain), HasSubstr("not compatible with the current environment"));
  }
  EXPECT_TRUE(cloud_.seen().empty());
}

TEST_F(Certificates, TwoStreamsTakeTurnsAndEachGetsItsOwn) {
  std::string first, second;
  TaskGroup tasks;
  tasks.Go([&](const Context&) { first = Stream("a.cloud.example"); });
  tasks.Go([&](const Context&) { second = Stream("b.cloud.example"); });
  EXPECT_TRUE(clock_.AwaitTimers(2));
  EXPECT_TRUE(test::Eventually([&] { return cloud_.seen().size() == 2; }));
  clock_.Advance(601s);
  EXPECT_TRUE(clock_.AwaitTimers(2));
  issuing_.Fire();
  tasks.Wait();

  EXPECT_EQ(DeliveredName(first), "a.cloud.example");
  EXPECT_EQ(DeliveredName(second), "b.cloud.example");
  for (const std::string& stream : {first, second}) {
    EXPECT_THAT(stream, HasSubstr(R"(Encrypt...","timeout_seconds":600})"));
    EXPECT_THAT(stream, HasSubstr(R"(Encrypt...","timeout_seconds":0})"));
  }
}

TEST_F(Certificates, AResumedRequestForAnotherNameIsNotDelivered) {
  const auto key = Must(crypto::PrivateKey::GenerateRsa());
  const auto other = ca_.Issue({.common_name = "other.cloud.example", .key = key});
  home_.Write("certs/letsencrypt.state",
              json::Dump({{"uuid", crypto::Base64Encode(other.ChainPem())},
                          {"key", crypto::Base64Encode(key.TraditionalDer())}}));
  issuing_.Fire();
  EXPECT_EQ(DeliveredName(Stream("a.cloud.example")), "a.cloud.example");
}

}  // namespace
}  // namespace tovak::setup

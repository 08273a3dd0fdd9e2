#include "core/pkg/cmd/certer/certer.h"

#include <optional>

#include "base/crypto/encoding.h"
#include "base/os/file.h"
#include "core/pkg/cmd/util/file.h"
#include "core/pkg/crypto/cert.h"
#include "core/pkg/stdlog/stdlog.h"

namespace tovak::certer {
namespace {

constexpr Duration kPollInterval = 5s;
constexpr Duration kPollLimit = 600s;
constexpr Duration kDefaultRequestTimeout = 60s;
constexpr size_t kMaxReplySize = 1 << 20;

// Binary values travel in base64.
struct CertRequest {
  std::string csr;

  static constexpr auto kFields = json::Fields(json::Field("Csr", &CertRequest::csr));
};

struct JsonCertificateFile {
  std::string status;  // "WIP", "OK" or "ERROR".
  std::string error;
  std::string certificate;

  static constexpr auto kFields =
      json::Fields(json::Field("status", &JsonCertificateFile::status),
                   json::Field("error", &JsonCertificateFile::error),
                   json::Field("certificate", &JsonCertificateFile::certificate));
};

struct StateFile {
  std::string uuid;
  std::string key;
  std::optional<std::string> common_name;  // Earlier builds did not write it.

  static constexpr auto kFields =
      json::Fields(json::Field("uuid", &StateFile::uuid), json::Field("key", &StateFile::key),
                   json::Field("cn", &StateFile::common_name));
};

struct Pending {
  std::string id;
  crypto::PrivateKey key;
};

// One call of RequestCertificate.
struct Enrolment {
  Result<Issued> Run() const;

  // None when the state file is for another name.
  Result<std::optional<Pending>> load() const;
  Result<Pending> resumeOrSubmit() const;
  Result<std::string> request(std::string_view csr) const;
  Result<JsonCertificateFile> retrieve(const std::string& id) const;
  // Polls until the service has decided or the time is up.
  Result<JsonCertificateFile> await(const std::string& id) const;
  void forget() const { (void)os::Remove(state_path); }

  const Context& ctx;
  http::Client client;
  Clock& clock;
  std::string common_name, state_path, endpoint;
};

Result<std::optional<Pending>> Enrolment::load() const {
  std::string text = TRY(os::ReadFile(state_path));
  auto state = TRY(json::Read<StateFile>(text));
  if (state.common_name && state.common_name != common_name) return std::nullopt;
  std::string der = TRY(crypto::Base64Decode(state.key));
  auto key = TRY(crypto::PrivateKey::Parse(der));
  if (key.Public().type() != crypto::KeyType::kRsa) return Fail("key is not an RSA key");
  return Pending{state.uuid, key};
}

Result<Pending> Enrolment::resumeOrSubmit() const {
  if (util::FileExists(state_path)) {
    auto stored = load();
    if (stored && *stored) return **stored;
    forget();
    TRY(stored, "error while unmarshalling existing uuid file. File will be deleted. error");
  }
  auto key = TRY(crypto::GeneratePrivateKey(), "error creating private key");
  std::string csr = TRY(crypto::GenerateX509CSR(key, common_name), "error creating CSR");
  std::string id = TRY(request(csr), "error requesting ceritifcate");
  // If this fails the request merely cannot be resumed.
  (void)util::SaveDataToFile(
      state_path,
      json::Write(StateFile{id, crypto::Base64Encode(key.TraditionalDer()), common_name}));
  return Pending{id, key};
}

Result<std::string> Enrolment::request(std::string_view csr) const {
  TRY(net::Url::Parse(endpoint), "error creating POST request");
  auto post = http::JsonRequest("POST", endpoint, CertRequest{crypto::Base64Encode(csr)});
  auto response = TRY(client.Do(ctx, std::move(post)), "error sending POST request");
  if (response.status != 200) return Fail("bad response. status code: {}", response.status);
  return response.body.ReadAll(kMaxReplySize);
}

// The service explains a failure in the body, whatever the status.
Result<JsonCertificateFile> Enrolment::retrieve(const std::string& id) const {
  auto response = TRY(client.Do(ctx, {.url = endpoint + "?id=" + net::QueryEscape(id),
                                      .headers = {{"Content-Type", "application/json"}}}));
  std::string body = TRY(response.body.ReadAll(kMaxReplySize));
  return json::Read<JsonCertificateFile>(body);
}

Result<JsonCertificateFile> Enrolment::await(const std::string& id) const {
  Defer end_progress([] { stdlog::Default().Print(""); });
  for (Instant start = clock.Monotonic();;) {
    JsonCertificateFile reply = TRY(retrieve(id));
    Duration left = kPollLimit - clock.Since(start);
    stdlog::Default().Print(
        fmt::format("Retrieving certificate (timeout in {})...", Round(left, 1s)));
    if (reply.status != "WIP" || left < 0s) return reply;
    ctx.Sleep(kPollInterval, clock);
    TRY(ctx.Check());
  }
}

Result<Issued> Enrolment::Run() const {
  Pending pending = TRY(resumeOrSubmit());
  Defer settled([this] { forget(); });
  if (pending.id.empty()) {
    return Fail("could not get uuid for a new certificate request. Please refer to logs");
  }

  auto reply = await(pending.id);
  if (!reply) {
    if (ctx.Done()) settled.Dismiss();
    return Fail(reply.error(), "error requesting ceritifcate");
  }
  if (reply->status == "ERROR") return Fail("response file had an error: {}", reply->error);
  if (reply->status == "WIP") return Fail("timeout while trying to retrieve the certificate");
  if (reply->status != "OK") return Fail("got an empty response file");

  auto pem = crypto::Base64Decode(reply->certificate);
  if (!pem) {
    settled.Dismiss();  // It has been issued, so asking again may yet fetch it.
    return Fail(pem.error(), "error decoding certificate");
  }
  TRY(crypto::ValidateCertificateFormat(*pem), "error validating certificate format");
  return Issued{*pem, crypto::ConvertPrivateKeyToPemFormat(pending.key)};
}

}  // namespace

Result<Issued> RequestCertificate(const Context& ctx, const http::Client* client,
                                  const std::string& common_name, const std::string& state_prefix,
                                  const std::string& base_url, Clock& clock) {
  return Enrolment{.ctx = ctx,
                   .client = client ? *client : http::Client({.timeout = kDefaultRequestTimeout}),
                   .clock = clock,
                   .common_name = common_name,
                   .state_path = state_prefix + ".state",
                   .endpoint = base_url + "/v1/certificate"}
      .Run();
}

}  // namespace tovak::certer

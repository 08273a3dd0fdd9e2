/*
 * Runs RequestCertificate against a local HTTP server whose handler plays the enrolment service
 * and signs requests with a test root. The test bodies and the handler share one guarded Service,
 * so a test steers the next call by changing that record first. The file x.state in the temporary
 * directory carries a pending request from one call to the next, and several tests inspect or
 * rewrite it. Time comes from a fake clock that stands still unless a test advances it.
 */
#include "core/pkg/cmd/certer/certer.h"

#include "base/crypto/encoding.h"
#include "base/crypto/testing/authority.h"
#include "base/http/testing/testing.h"
#include "base/os/file.h"
#include "base/testing/testing.h"
#include "core/pkg/stdlog/stdlog.h"

namespace tovak::certer {
namespace {

using test::ErrorOf;
using test::Must;
using testing::StartsWith;

// Signs what is submitted. Polls get the certificate, unless `on_poll` answers in its place.
class CerterTest : public testing::Test {
 protected:
  struct Service {
    int submit_status = 200;
    // The space, `&`, `#` and line break would alter a query string if left unescaped, so the
    // comparison in serve() holds only when the id arrives escaped and whole.
    std::string id = "a&b #1\n";
    std::function<std::string()> on_poll;
    std::string issued;
    int submissions = 0;
  };

  // A POST is a submission and any other method counts as a poll. The lock is held for the whole
  // reply, so on_poll runs under it and must not lock service_ itself.
  void serve(http::Request& request, http::ResponseWriter& reply) {
    auto service = service_.Lock();
    if (request.method == "POST") {
      auto csr = Must(json::Parse(Must(request.body.ReadAll()))).at("Csr").get<std::string>();
      service->issued = ca_.SignCsr(Must(crypto::Base64Decode(csr))).Pem();
      // Counted before the status is sent, so a submission answered with an error counts too.
      ++service->submissions;
      return reply.Send(service->submit_status, "text/plain", service->id);
    }
    EXPECT_EQ(request.query.Get("id"), service->id);
    // Custom answers go out with status 404, yet the tests expect errors that depend on the body,
    // so the client has to read the body of a failed poll as well.
    if (service->on_poll) return reply.Send(404, "application/json", service->on_poll());
    reply.Json(200, {{"status", "OK"}, {"certificate", crypto::Base64Encode(service->issued)}});
  }

  Result<Issued> enrol(const std::string& name, const Context& ctx = {}) {
    return RequestCertificate(ctx, nullptr, name, dir_ / "x", server_.url(), clock_);
  }

  // Cancels the context from inside the first poll. By then the request has been submitted, so the
  // call fails while it is pending and leaves its state file behind.
  void leavePending(const std::string& name) {
    CancelContext ctx;
    service_.Lock()->on_poll = [ctx] {
      ctx.Cancel();
      return R"({"status":"WIP"})";
    };
    EXPECT_FALSE(enrol(name, ctx));
    // Without this reset the next call would also be told WIP instead of getting the certificate.
    service_.Lock()->on_poll = nullptr;
    // The file holds a private key, so nobody but its owner may read it.
    EXPECT_EQ(Must(os::Stat(dir_ / "x.state")).permissions(), 0600u);
  }

  // Expects success and returns the name in the first certificate of the chain. The state file
  // must be gone by then, or a later call could resume a finished request.
  std::string certifiedName(const std::string& asked) {
    Issued issued = Must(enrol(asked));
    EXPECT_FALSE(dir_.Has("x.state"));
    auto pair = Must(crypto::KeyPair::Parse(issued.certificate_pem, issued.key_pem));
    return pair.chain[0].subject().common_name;
  }

  test::TempDir dir_;
  FakeClock clock_;
  test::Identity ca_ = test::Identity::Root();
  Guarded<Service> service_{Service{}};
  test::HttpServer server_{std::bind_front(&CerterTest::serve, this)};
};

TEST_F(CerterTest, ResumesARequestOnlyForTheSameName) {
  leavePending("a.example");
  EXPECT_EQ(certifiedName("a.example"), "a.example");
  // Still one: the second call polled for the first call's request instead of submitting its own.
  EXPECT_EQ(service_.Lock()->submissions, 1);

  // A request for a.example is pending again, but asking for b.example must yield a certificate
  // for b.example.
  leavePending("a.example");
  EXPECT_EQ(certifiedName("b.example"), "b.example");
}

TEST_F(CerterTest, AnIssuedCertificateEndsThePollingAtOnce) {
  std::string lines;
  stdlog::Output previous = stdlog::Default().output();
  // Drops the first 20 characters of each line, so that just the message is compared.
  stdlog::Default().SetOutput([&](std::string_view line) { lines += line.substr(20); });
  auto issued = enrol("a");
  // Restored before the assertion, because a failing ASSERT_OK leaves the test and the logger
  // would keep a reference to the dead `lines`.
  stdlog::Default().SetOutput(previous);
  ASSERT_OK(issued);
  EXPECT_EQ(lines, "Retrieving certificate (timeout in 10m0s)...\n\n");
}

TEST_F(CerterTest, ReportsWhatTheServiceAnswers) {
  leavePending("a");
  json::Value nameless = Must(json::Parse(dir_.Read("x.state")));
  // The cases start from a state file without a name. The final count of one submission shows that
  // such a file is still resumed.
  nameless.erase("cn");
  const struct {
    std::string reply, error;
    // Whether the state file must survive the error, so that a later call can poll for the same
    // request. Of these cases, only a certificate that cannot be decoded keeps it.
    bool resumable = false;
  } cases[] = {
      {"<html>", "error requesting ceritifcate: "},
      {R"({"status":"ERROR","error":"quota"})", "response file had an error: quota"},
      {"{}", "got an empty response file"},
      {R"({"status":"OK","certificate":"!"})", "error decoding certificate: ", true},
      {R"({"status":"OK","certificate":"eA=="})", "error validating certificate format: "},
  };
  for (const auto& each : cases) {
    // Written anew for each case, since most of the errors remove it.
    dir_.Write("x.state", json::Dump(nameless));
    service_.Lock()->on_poll = [&] { return each.reply; };
    EXPECT_THAT(ErrorOf(enrol("a")), StartsWith(each.error));
    EXPECT_EQ(dir_.Has("x.state"), each.resumable) << each.reply;
  }
  EXPECT_EQ(service_.Lock()->submissions, 1);
}

TEST_F(CerterTest, GivesUpAfterTenMinutes) {
  service_.Lock()->on_poll = [] { return R"({"status":"WIP"})"; };
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) {
    EXPECT_EQ(ErrorOf(enrol("a", ctx)), "timeout while trying to retrieve the certificate");
  });
  // AwaitTimer comes before each step, because time advanced before the call sets its timer would
  // not wake it. After the 600 seconds a timer is expected once more, and the further 5 seconds
  // let the call end.
  for (Duration step : {600s, 5s}) {
    ASSERT_TRUE(clock_.AwaitTimer(5s));
    clock_.Advance(step);
  }
  tasks.Wait();
  // Unlike a cancellation, a timeout gives the request up, so there is nothing to resume.
  EXPECT_FALSE(dir_.Has("x.state"));
}

TEST_F(CerterTest, AFailedStartLeavesNoState) {
  dir_.Write("x.state", R"({"uuid":"1","key":"eA=="})");
  // The key in the file cannot be used. The next call gets as far as submitting, which shows that
  // the bad file was removed and does not block later calls.
  EXPECT_THAT(ErrorOf(enrol("a")), StartsWith("error while unmarshalling existing uuid file."));
  service_.Lock()->id = "";
  EXPECT_THAT(ErrorOf(enrol("a")), StartsWith("could not get uuid for a new certificate request"));
  // The id is still empty here, so the expected message also shows that the status is checked
  // before the id.
  service_.Lock()->submit_status = 500;
  EXPECT_EQ(ErrorOf(enrol("a")), "error requesting ceritifcate: bad response. status code: 500");
  EXPECT_FALSE(dir_.Has("x.state"));
}

}  // namespace
}  // namespace tovak::certer

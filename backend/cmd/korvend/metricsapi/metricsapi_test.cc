/*
 * Drives the metrics routes through a real router over an in-memory store and a fake clock. Tests
 * write raw samples, call a route and compare the JSON as text, often just the part under a JSON
 * pointer. As time stands still unless a test advances it, ages and windows are exact.
 */
#include "backend/cmd/korvend/metricsapi/metricsapi.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::metricsapi {
namespace {

constexpr double kMB = 1 << 20, kGB = 1 << 30;

class MetricsApiTest : public testing::Test {
 protected:
  // Runs after all members are built. They are declared in the order of their needs: the clock,
  // the store on it, then the collector on both.
  MetricsApiTest() { RegisterRoutes(router_, *store_, collector_, clock_); }

  void put(std::string_view metric, double value, const metrics::Labels& labels = {}) {
    ASSERT_OK(
        store_->WriteRaw({clock_.Now().unix_seconds(), metric, metrics::String(labels), value}));
  }
  test::Reply call(const std::string& route) {
    // POST is used although the routes only read, which shows that they do not insist on GET.
    return test::Call(router_, "POST", "/api/metrics/" + route);
  }
  // Numbers come back as text, so 8 GB is compared as "8". A pointer that leads nowhere throws
  // instead of giving an empty string.
  std::string at(const std::string& route, const std::string& pointer) {
    return json::Dump(call(route).Json().at(json::Value::json_pointer(pointer)));
  }

  test::LogCapture log_;
  FakeClock clock_;
  std::unique_ptr<metrics::Store> store_ = test::Must(metrics::NewStore(":memory:", clock_));
  metrics::Collector collector_{*store_, 10s, clock_};
  http::Router router_;
};

TEST_F(MetricsApiTest, AnswersWithoutSamples) {
  const std::pair<std::string, std::string> cases[] = {
      {"history", "metric parameter required"},
      {"history?metric=gpu", "unknown metric type"},
      {"process", "component parameter required"},
      {"labels?metric=cpu_usage", "null"},
      {"availability", R"({"earliestTimestamp":"","dataAgeSeconds":0,"availableRanges":["1h"]})"},
      {"process?component=qg", R"({"component":"qg","range":"1h","cpu":[],"memory":[]})"},
  };
  for (const auto& [route, body] : cases) EXPECT_EQ(call(route).body, body + "\n");
  // With the store closed, labels reports the failure, while current and history answer as if
  // there were no samples. The fourth CPU series is still there, with no data.
  ASSERT_OK(store_->Close());
  EXPECT_EQ(call("labels?metric=x").status, 500);
  EXPECT_EQ(at("current", "/memory"), R"({"usedGB":0,"totalGB":0,"percent":0})");
  EXPECT_EQ(at("history?metric=cpu", "/series/3/data"), "[]");
}

TEST_F(MetricsApiTest, CountsEachRealFileSystemOnce) {
  auto disk = [&](const char* device, const char* type, const char* mount, const char* role) {
    const metrics::Labels labels = {
        {"device", device}, {"fstype", type}, {"mount", mount}, {"role", role}};
    put("disk_total", 8 * kGB, labels);
    put("disk_used", 2 * kGB, labels);
    put("dir_size", kGB, {{"role", role}});
  };
  // While the overlay is the sole file system, it counts. Once a real device appears it drops out,
  // and the two mounts of /dev/sda count once: the total is 8 GB, not 24.
  disk("overlay", "overlay", "/", "system");
  EXPECT_EQ(at("current", "/disk/totalGB"), "8");
  disk("/dev/sda", "ext4", "/a/logs", "logs");
  disk("/dev/sda", "ext4", "/host", "software");
  // Reads are summed over the devices: 1 MB/s each for sda and sdb gives 2.
  for (auto* device : {"sda", "sdb"}) put("disk_read", kMB, {{"device", device}});

  EXPECT_EQ(at("current", "/disk"),
            R"({"usedGB":2,"totalGB":8,"percent":25,"ioReadMBps":2,"ioWriteMBps":0})");
  EXPECT_EQ(at("history?metric=disk", "/mounts"),
            R"([{"mountPoint":"/host","device":"/dev/sda","usedGB":2,"totalGB":8,)"
            R"("roles":["software","logs"]}])");
  EXPECT_EQ(at("history?metric=disk", "/dirSizes/0"), R"({"role":"software","sizeGB":1})");
  EXPECT_EQ(at("history?metric=disk", "/io/series/0/data/0/value"), "2");
}

TEST_F(MetricsApiTest, SinceNarrowsTheWindowAndSoTheTier) {
  const Time now = clock_.Now();
  put("net_upstream_tx", kMB);
  put("net_upstream_rx", 2 * kMB);
  const std::string week = "history?metric=network&range=7d&since=";
  const std::string recent = week + std::to_string(now.unix_seconds() - 10);
  // Sent and received are added, 1 + 2 MB/s. The raw sample is found despite the 7d range because
  // `since` cuts the window to ten seconds.
  EXPECT_EQ(at(recent, "/series/0/data/0/value"), "3");
  EXPECT_EQ(call(recent).Json()["latestTimestamp"], Zone::Local().Rfc3339(now));
  // A very old, an unreadable and the largest 64-bit value all get an answer with an empty series,
  // not an error.
  for (auto* since : {"1", "soon", "9223372036854775807"}) {
    EXPECT_EQ(at(week + since, "/series/0/data"), "[]") << since;
  }
}

TEST_F(MetricsApiTest, ChartsAProcessAndOffersTheRangesWithData) {
  put("process_memory", 2048, {{"component", "qg"}});
  // The stored value is in kB: 2048 becomes 2 MB.
  EXPECT_EQ(at("process?component=qg&range=1y", "/memory/0/value"), "2");
  EXPECT_EQ(at("process?component=qg", "/current"), R"({"cpuPercent":0,"memoryMB":2})");
  clock_.Advance(72h);
  // Data three days old already opens 7d and 30d, though it fills neither.
  EXPECT_EQ(at("availability", "/availableRanges"), R"(["1h","6h","24h","7d","30d"])");
}

}  // namespace
}  // namespace tovak::metricsapi

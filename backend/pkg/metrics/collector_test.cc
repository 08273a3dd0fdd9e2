/*
 * Runs the collector, the classifier and the /proc helpers against a temporary directory that
 * plays the host, an in-memory store and a clock moved by hand. A collector test writes counter
 * files, starts the collector and calls cycle(), which lets one interval pass and waits for a
 * sample of it; sampled() then reads back what that cycle gave. Rates need two readings, so the
 * first cycle only lays the base.
 */
#include "backend/pkg/metrics/collector.h"

#include <unistd.h>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/os/env.h"
#include "base/testing/testing.h"

namespace tovak::metrics {
namespace {

using test::Must;

TEST(ProcFS, TellsDisksFromPartitions) {
  for (auto* name : {"sda", "vdb", "nvme0n1", "mmcblk0"}) EXPECT_TRUE(IsPhysicalDisk(name)) << name;
  for (auto* name : {"sda1", "sda10", "nvme0n1p12", "mmcblk0p1", "mmcblk0boot0", "sr0", "dm-0"}) {
    EXPECT_FALSE(IsPhysicalDisk(name)) << name;
  }
}

TEST(ProcFS, MatchesMountsByWholePathElements) {
  const std::vector<MountInfo> mounts = {{"root", "/", "ext4"}, {"data", "/host", "xfs"}};
  EXPECT_EQ(FindMount(mounts, "/host/tovak").device, "data");
  EXPECT_EQ(FindMount(mounts, "/host").device, "data");
  EXPECT_EQ(FindMount(mounts, "/hostdata/tovak").device, "root");
  EXPECT_EQ(FindMount({}, "/host").device, "unknown");
}

// A made-up /proc, and an `ss` that prints a file.
class CollectorTest : public testing::Test {
 protected:
  CollectorTest() {
    // The script appends its fourth argument to the path, so a test plays the sockets of port 443
    // by writing a file named ss:443. Without such a file cat fails, and the command with it.
    dir_.Write("bin/ss", fmt::format("#!/bin/sh\ncat {}/ss$4\n", dir_.path()), 0755);
    dir_.Write("proc/cpuinfo", "processor: 0\nprocessor: 1\nprocessor: 2\nprocessor: 3\n");
    dir_.Write("proc/loadavg", "0.5 1.5 2.5 1/100 42\n");
    collector_.emplace(*store_, 10s, clock_, ProcFS(dir_ / "proc"));
    collector_->SetDiskPaths({{"system", "/"}, {"logs", dir_ / "bin"}, {"data", dir_ / "none"}});
  }

  void cycle() {
    // The collector must have set its timer before the clock moves. The load average then serves
    // as the mark of a finished cycle, because its file is in place from the start and it needs no
    // earlier reading.
    ASSERT_TRUE(clock_.AwaitTimer(10s));
    clock_.Advance(10s);
    ASSERT_TRUE(test::Eventually([&] { return sampled(kLoadAvg1).has_value(); }));
  }
  // The value of the last cycle, if it gave one.
  std::optional<double> sampled(MetricType metric, const Labels& labels = {}) {
    auto sample = Must(store_->GetLatest(metric, String(labels)));
    // Stored times are rounded down to ten seconds, so the two are equal only while the clock
    // stands on a multiple of ten. An older sample counts as none.
    if (!sample || sample->timestamp != clock_.Now().unix_seconds()) return std::nullopt;
    return sample->value;
  }
  void process(int pid, char state, int group, int jiffies) {
    // The command reads as "a) (b", which a parser that stops at the first closing parenthesis
    // would get wrong.
    dir_.Write(
        fmt::format("proc/{}/stat", pid),
        fmt::format("{} (a) (b) {} 1 {} 0 0 0 0 0 0 0 0 {} 0 0 0", pid, state, group, jiffies));
    dir_.Write(fmt::format("proc/{}/statm", pid), "100 10 0");
  }

  test::LogCapture log_;
  test::TempDir dir_;
  test::ScopedEnv path_{"PATH", dir_ / "bin" + ":" + os::Getenv("PATH")};
  FakeClock clock_;
  std::unique_ptr<Store> store_ = Must(NewStore(":memory:", clock_));
  std::optional<Collector> collector_;
};

TEST_F(CollectorTest, TurnsCountersIntoRates) {
  auto host = [&](const char* cpu, int sectors_read, int sectors_written, int rx, int tx) {
    dir_.Write("proc/stat", cpu);
    dir_.Write("proc/diskstats",
               fmt::format("8 0 sda 0 0 {} 0 0 0 {} 0 0 0 0\n", sectors_read, sectors_written));
    dir_.Write("proc/net/dev", fmt::format("head\nhead\n  eth0:{} 0 0 0 0 0 0 0 {} 0\n", rx, tx));
  };
  dir_.Write("proc/meminfo",
             "MemTotal: 800 kB\nMemFree: 100 kB\nSwapCached: 9 kB\nCached: 200 kB\n"
             "Buffers: 50 kB\nSlab: 50 kB\n");
  host("cpu 100 0 50 800 50 0 0\n", 500, 100, 500, 100);
  collector_->Start();
  ASSERT_TRUE(test::Eventually([&] { return sampled(kDirSize, {{"role", "logs"}}) > 0; }));
  EXPECT_EQ(sampled(kDirSize, {{"role", "data"}}), 0);
  EXPECT_EQ(sampled(kDirSize, {{"role", "system"}}), std::nullopt);

  cycle();
  EXPECT_EQ(sampled(kMemoryUsed), 400 * 1024);
  EXPECT_EQ(sampled(kCPUUsage), std::nullopt);
  EXPECT_EQ(collector_->GetLoadAverage().load15, 2.5);

  // The total grows from 1000 to 1200 ticks: 60 user and 20 system make 80 of 200, or 40%, and 20
  // of iowait make 10%. 100 sectors of 512 bytes in 10 s are 5120 a second. Both read counters
  // fall: the disk gives 0, while the interface is expected to give its new count of 300 over 10
  // s, which is 30.
  host("cpu 160 0 70 900 70 0 0\n", 400, 200, 300, 600);
  cycle();
  EXPECT_EQ(sampled(kCPUUsage), 40);
  EXPECT_EQ(sampled(kCPUIOWait), 10);
  EXPECT_EQ(sampled(kDiskRead, {{"device", "sda"}}), 0);
  EXPECT_EQ(sampled(kDiskWrite, {{"device", "sda"}}), 5120);
  EXPECT_EQ(sampled(kNetRx, {{"interface", "eth0"}}), 30);
  EXPECT_EQ(sampled(kNetTx, {{"interface", "eth0"}}), 50);

  host("cpu 210 0 70 950 60 0 0\n", 0, 0, 0, 0);  // The kernel's iowait can fall.
  cycle();
  EXPECT_EQ(sampled(kCPUUsage), 50);
  EXPECT_TRUE(log_.Has("'ss' command not available"));
}

TEST_F(CollectorTest, AClosedConnectionIsNoTraffic) {
  // No address, so the resolver is never asked.
  auto totals = [&](int sent, int received) {
    dir_.Write("ss:443", fmt::format("ESTAB 0 0 1.1.1.1:5 999.0.0.1:443\n"
                                     " bytes_sent:{} bytes_received:{}\n",
                                     sent, received));
  };
  totals(9000, 100);
  collector_->Start();
  cycle();
  // The sum of bytes sent falls by 1000, which must read as 0; 200 more received over 10 s give
  // 20.
  totals(8000, 300);
  cycle();
  EXPECT_EQ(sampled(kNetOtherTx), 0);
  EXPECT_EQ(sampled(kNetOtherRx), 20);
}

TEST_F(CollectorTest, ClassifiesIPv4PeersByTheirCachedReverseName) {
  dir_.Write("ss:8443",
             "State Recv-Q Send-Q Local Address:Port Peer Address:Port Process\n"
             "ESTAB 0 0 10.0.0.2:1 192.0.2.1:8443  \n\t bytes_sent:1 bytes_received:2 snd_wnd:9\n"
             "ESTAB 0 0 [2001:db8::2]:2 [2001:db8::1]:8443\n\t bytes_sent:99 bytes_received:99\n"
             "ESTAB 0 0 10.0.0.2:3 10.0.0.9:8443\n\t bytes_sent:3 bytes_received:4\n");
  int lookups = 0;
  NetworkClassifier classifier(clock_, [&](const Context&, const std::string& address) {
    ++lookups;
    return address == "192.0.2.1";
  });
  classifier.SetUpstream("edge:8443");
  classifier.SetUpstream("edge");
  // Two IPv4 peers cost two lookups. After 3 minutes both answers are still held, and after 6 they
  // are asked for again. The IPv6 line would add 99 to the sums if it were counted.
  for (int expected_lookups : {2, 2, 4}) {
    EXPECT_EQ(classifier.Classify({}), (ClassifiedTraffic{1, 2, 3, 4}));
    EXPECT_EQ(lookups, expected_lookups);
    clock_.Advance(3min);
  }
}

TEST_F(CollectorTest, MeasuresTheLiveMembersOfAProcessGroup) {
  const Labels qg = {{"component", "qg"}};
  process(10, 'S', 10, 100);
  process(11, 'R', 10, 100);
  process(12, 'Z', 10, 100);
  process(20, 'S', 20, 100);
  dir_.Write("proc/30/statm", "a process that is going away");
  collector_->SetPIDProvider([] { return std::map<std::string, int>{{"qg", 10}, {"off", 0}}; });
  collector_->Start();
  cycle();
  // Processes 10 and 11 hold 10 pages each; 12 is a zombie, 20 belongs to another group and 30 has
  // no stat file.
  EXPECT_EQ(sampled(kProcessMemory, qg), 20 * sysconf(_SC_PAGESIZE) / 1024);
  EXPECT_EQ(sampled(kProcessCPU, qg), std::nullopt);
  EXPECT_EQ(sampled(kProcessMemory, {{"component", "off"}}), std::nullopt);

  // The group goes from 200 to 400 ticks: at 100 ticks a second that is 2 s out of 10 on four
  // cores, or 5%. The next growth is held to 100%, and a sum that falls gives no value.
  const std::pair<int, std::optional<double>> steps[] = {
      {300, 5}, {99'999, 100}, {0, std::nullopt}};
  for (auto [jiffies, percent] : steps) {
    process(11, 'R', 10, jiffies);
    cycle();
    EXPECT_EQ(sampled(kProcessCPU, qg), percent);
  }
  collector_->SetPIDProvider([] { return std::map<std::string, int>{{"qg", 20}}; });
  cycle();
  EXPECT_EQ(sampled(kProcessCPU, qg), std::nullopt);
  EXPECT_TRUE(log_.Has("Process qg: PID changed 10 -> 20, resetting"));
}

}  // namespace
}  // namespace tovak::metrics

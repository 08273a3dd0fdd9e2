/*
 * Turns the kernel's text files under one root directory into counters and sizes. A reader loads
 * its whole file through read(), cuts the text into lines and fields, and takes values by position
 * or by key. Nothing is kept between calls, so turning running totals into rates is the caller's
 * work. The usage of a process group is put together from the stat, status and statm files of its
 * members.
 */
#include "backend/pkg/metrics/procfs.h"

#include <unistd.h>

#include <algorithm>

#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::metrics {
namespace {

// The kernel counts diskstats in units of 512 bytes, whatever the sector size of the device.
constexpr uint64_t kSectorBytes = 512;

uint64_t number(std::string_view field) { return text::ToInt<uint64_t>(field).value_or(0); }

struct ProcStat {
  int pid;
  char state;
  int pgrp;
  uint64_t jiffies;
};

// "<pid> (<command>) <state> ...", where the command may hold anything, parentheses too.
std::optional<ProcStat> parseProcStat(std::string_view stat) {
  // The first opening and the last closing parenthesis bound the command: "11 (a) (b) R 1 10"
  // gives "11 " and " R 1 10". Fields are then counted from the state as 0, so 2 is the process
  // group, and 11 and 12 are user and system time.
  const auto head = text::Cut(stat, "("), tail = text::CutLast(stat, ")");
  if (!head || !tail) return std::nullopt;
  const auto pid = text::ToInt(text::TrimSpace(head->first));
  const auto fields = text::Fields(tail->second);
  if (!pid || fields.size() < 14) return std::nullopt;
  return ProcStat{.pid = *pid,
                  .state = fields[0].front(),
                  .pgrp = text::ToInt(fields[2]).value_or(0),
                  .jiffies = number(fields[11]) + number(fields[12])};
}

// The value of the first line of the form "<key> <number> ...", or 0.
uint64_t numberAfter(std::string_view content, std::string_view key) {
  for (std::string_view line : text::Lines(content)) {
    // The key must open the line, or "Cached:" would also match "SwapCached:". A line with the key
    // but no value does not end the search.
    if (!line.starts_with(key)) continue;
    if (const auto fields = text::Fields(line); fields.size() >= 2) return number(fields[1]);
  }
  return 0;
}

}  // namespace

Result<std::string> ProcFS::read(std::string_view name) const {
  return os::ReadFile(os::Join(root_, name));
}

Result<std::optional<CPUTimes>> ProcFS::ReadCPU() const {
  const std::string content = TRY(read("stat"));
  for (std::string_view line : text::Lines(content)) {
    // The space picks the line that sums all processors over those of single ones, such as cpu0.
    // Seven counters are required; steal, the eighth, reads as 0 where it is absent.
    if (!line.starts_with("cpu ")) continue;
    const auto fields = text::Fields(line);
    if (fields.size() < 8) continue;
    auto at = [&](size_t i) { return i < fields.size() ? number(fields[i]) : 0; };
    return CPUTimes{at(1), at(2), at(3), at(4), at(5), at(6), at(7), at(8)};
  }
  return std::nullopt;
}

Result<std::optional<LoadAverage>> ProcFS::ReadLoadAverage() const {
  const std::string content = TRY(read("loadavg"));
  const auto fields = text::Fields(text::Split(content, "\n").front());
  if (fields.size() < 3) return std::nullopt;
  auto at = [&](size_t i) { return text::ParseFloat(fields[i]).value_or(0); };
  return LoadAverage{at(0), at(1), at(2)};
}

Result<MemoryMetrics> ProcFS::ReadMemory() const {
  const std::string content = TRY(read("meminfo"));
  auto bytes = [&](std::string_view key) { return numberAfter(content, key) * 1024; };
  const uint64_t total = bytes("MemTotal:");
  // With 800 kB in total, 100 free and 200 + 50 + 50 cached, 400 kB are used. The min() below
  // keeps the unsigned subtraction from wrapping to a huge number.
  const uint64_t cached = bytes("Cached:") + bytes("Buffers:") + bytes("Slab:");
  // In a container the parts can add up to more than the total.
  return MemoryMetrics{.total_bytes = total,
                       .used_bytes = total - std::min(total, bytes("MemFree:") + cached),
                       .cached_bytes = cached,
                       .available_bytes = bytes("MemAvailable:")};
}

Result<std::vector<MountInfo>> ProcFS::ReadMounts() const {
  const std::string content = TRY(read("mounts"));
  std::vector<MountInfo> mounts;
  for (std::string_view line : text::Lines(content)) {
    const auto fields = text::Fields(line);
    if (fields.size() < 3) continue;
    mounts.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2])});
  }
  return mounts;
}

Result<CountersByName> ProcFS::ReadDiskStats() const {
  const std::string content = TRY(read("diskstats"));
  CountersByName disks;
  for (std::string_view line : text::Lines(content)) {
    const auto fields = text::Fields(line);
    // Counting from 0, field 2 is the name, and fields 5 and 9 are the sectors read and written.
    if (fields.size() < 14 || !IsPhysicalDisk(fields[2])) continue;
    disks[std::string(fields[2])] = {number(fields[5]) * kSectorBytes,
                                     number(fields[9]) * kSectorBytes};
  }
  return disks;
}

Result<CountersByName> ProcFS::ReadNetDev() const {
  constexpr int kHeaderLines = 2;
  const std::string content = TRY(read("net/dev"));
  CountersByName interfaces;
  for (std::string_view line : text::Lines(content) | std::views::drop(kHeaderLines)) {
    // The first count may follow the colon without a space, as in "eth0:500", so the name is cut
    // off before the rest is split into fields.
    const auto halves = text::Cut(line, ":");
    if (!halves) continue;
    const std::string name(text::TrimSpace(halves->first));
    const auto fields = text::Fields(halves->second);
    if (name == "lo" || fields.size() < 10) continue;
    interfaces[name] = {number(fields[0]), number(fields[8])};
  }
  return interfaces;
}

int ProcFS::GetCPUCoreCount() const {
  const std::string content = read("cpuinfo").value_or("");
  const auto count = std::ranges::count_if(
      text::Lines(content), [](std::string_view line) { return line.starts_with("processor"); });
  return std::max(static_cast<int>(count), 1);
}

Result<GroupUsage> ProcFS::ScanProcessGroup(int group) const {
  const auto names = TRY(os::ListDir(root_));
  GroupUsage total;
  for (const std::string& pid : names | std::views::filter(text::IsDigits)) {
    // A member that ends takes its ticks out of the sum, so the total can fall between two scans
    // of the same group.
    if (const auto member = memberUsage(pid, group)) {
      total.jiffies += member->jiffies;
      total.resident_kib += member->resident_kib;
    }
  }
  return total;
}

// None also for a process that has gone since the directory was listed.
std::optional<GroupUsage> ProcFS::memberUsage(std::string_view pid, int group) const {
  const auto stat = parseProcStat(read(os::Join(pid, "stat")).value_or(""));
  if (!stat || stat->pgrp != group || stat->state == 'Z') return std::nullopt;
  // An entry whose thread group id is not its own pid is a thread, which shares its leader's
  // memory and would count it twice. A 0 means that the id could not be read, and the entry is
  // kept.
  if (const int tgid = readTGID(pid); tgid != 0 && tgid != stat->pid) return std::nullopt;
  return GroupUsage{stat->jiffies, readRSS(pid)};
}

int ProcFS::readTGID(std::string_view pid) const {
  return static_cast<int>(numberAfter(read(os::Join(pid, "status")).value_or(""), "Tgid:"));
}

uint64_t ProcFS::readRSS(std::string_view pid) const {
  const std::string content = read(os::Join(pid, "statm")).value_or("");
  const auto fields = text::Fields(content);
  return fields.size() < 2 ? 0 : number(fields[1]) * sysconf(_SC_PAGESIZE) / 1024;
}

bool IsPhysicalDisk(std::string_view name) {
  for (std::string_view prefix : {"loop", "ram", "dm-", "zram"}) {
    if (name.starts_with(prefix)) return false;
  }
  // mmcblk0 and nvme0n1 end in a number after a letter and would fail the last rule, though they
  // are whole disks. nvme0n1p2 falls through to that rule and is refused there.
  if (name.starts_with("mmcblk")) return text::IsDigits(text::TrimPrefix(name, "mmcblk"));
  if (name.starts_with("nvme") && !name.contains('p')) return true;
  // Elsewhere a number after a letter is that of a partition: sda10, nvme0n1p2.
  const std::string_view stem = text::TrimRight(name, "0123456789");
  return stem == name || stem.empty() || stem.back() < 'a' || stem.back() > 'z';
}

MountInfo FindMount(const std::vector<MountInfo>& mounts, std::string_view path) {
  const MountInfo* best = nullptr;
  for (const MountInfo& mount : mounts) {
    const std::string& point = mount.mount_point;
    // The added slash keeps /hostdata from matching a mount at /host. The root needs its own case,
    // since "//" does not begin an ordinary path. Of the mounts that match, the longest wins, as
    // it is the innermost.
    const bool holds = point == "/" || path == point || path.starts_with(point + "/");
    if (holds && (!best || point.size() > best->mount_point.size())) best = &mount;
  }
  return best ? *best : MountInfo{"unknown", "/", "unknown"};
}

}  // namespace tovak::metrics

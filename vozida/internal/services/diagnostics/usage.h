// Where the disk space has gone.

#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/os/file.h"
#include "base/sync/context.h"

namespace tovak::vozida::diagnostics {

// Apparent and allocated size, and number, of some regular files.
struct Tally {
  int64_t bytes = 0, alloc_bytes = 0, files = 0;

  void Add(const Tally& more) {
    bytes += more.bytes;
    alloc_bytes += more.alloc_bytes;
    files += more.files;
  }

  static constexpr auto kFields = json::Fields(json::Field("Bytes", &Tally::bytes),
                                               json::Field("AllocBytes", &Tally::alloc_bytes),
                                               json::Field("Files", &Tally::files));
};

struct DirNode {
  std::string path;
  Tally total;  // Of everything below.
  uint64_t device = 0;
  std::vector<DirNode> children;  // Largest first.

  static constexpr auto kFields =
      json::Fields(json::Field("Path", &DirNode::path), json::Field("", &DirNode::total).Inline(),
                   json::Field("Device", &DirNode::device),
                   json::Field("Children", &DirNode::children).NullIfEmpty());
};

struct FileInfo {
  std::string path;
  int64_t bytes = 0;
  Time mod_time;
  std::string local_mod_time{};  // The same in RFC 3339, with the offset of the local zone.

  static constexpr auto kFields =
      json::Fields(json::Field("Path", &FileInfo::path), json::Field("Bytes", &FileInfo::bytes),
                   json::Field("ModTime", &FileInfo::local_mod_time));
};

struct FSUsage {
  uint64_t device = 0;
  Tally total;

  static constexpr auto kFields = json::Fields(json::Field("Device", &FSUsage::device),
                                               json::Field("", &FSUsage::total).Inline());
};

struct AgeBucket {
  const char* name;
  Duration below;
};
inline constexpr AgeBucket kAgeBuckets[] = {
    {"<24h", 24h}, {"24h-7d", 7 * 24h}, {"7d-30d", 30 * 24h}, {">30d", Duration::max()}};

struct Usage {
  std::string root;
  DirNode tree;
  int64_t total_bytes = 0, total_alloc_bytes = 0, total_files = 0;
  bool truncated = false;  // The totals are then only a floor.
  std::vector<FileInfo> largest_files;
  std::vector<FSUsage> filesystems;
  std::map<std::string, int64_t> bytes_by_age, files_by_age;
  std::vector<std::string> errors;

  static constexpr auto kFields = json::Fields(
      json::Field("Root", &Usage::root), json::Field("Tree", &Usage::tree),
      json::Field("TotalBytes", &Usage::total_bytes),
      json::Field("TotalAllocBytes", &Usage::total_alloc_bytes),
      json::Field("TotalFiles", &Usage::total_files), json::Field("Truncated", &Usage::truncated),
      json::Field("LargestFiles", &Usage::largest_files).NullIfEmpty(),
      json::Field("Filesystems", &Usage::filesystems).NullIfEmpty(),
      json::Field("BytesByAge", &Usage::bytes_by_age),
      json::Field("FilesByAge", &Usage::files_by_age),
      json::Field("Errors", &Usage::errors).NullIfEmpty());
};

// Keeps the `top_n` largest files and stops after `max_files`. What cannot be read is only noted.
Result<Usage> WalkUsage(const Context& ctx, const std::string& root, size_t top_n = 50,
                        int64_t max_files = 2'000'000);

// Like os::Walk, but it visits the root too, follows no link at all, and hands the visitor its
// failures: a directory that cannot be listed is visited a second time, with the error.
using TreeVisitor =
    std::function<Result<os::Step>(const std::string& path, const Result<os::FileInfo>& info)>;
Result<void> WalkTree(const std::string& root, const TreeVisitor& visit);

}  // namespace tovak::vozida::diagnostics

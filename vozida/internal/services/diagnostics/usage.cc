/*
 * Walks a directory tree depth first and adds up where its space goes: by directory, device and
 * age, with a list of the largest files. WalkUsage feeds each entry from WalkTree to a Census,
 * which keeps a stack of the directories from the root down to the current one. When the walk
 * leaves a directory, its total is added to its parent's, so a parent's total is complete only
 * once its children are folded in. Finish folds what is still open and must come last, as it moves
 * the result out.
 */
#include "vozida/internal/services/diagnostics/usage.h"

#include <algorithm>

namespace tovak::vozida::diagnostics {
namespace {

// The walk and the reports recurse, and anyone can nest directories until a stack overflows.
constexpr int kMaxDepth = 64;

// The root has depth 0. A directory at depth 64 is still visited, but then reported as nested too
// deeply instead of being listed. An error from the visitor ends the whole walk.
Result<os::Step> walkFrom(const std::string& path, const TreeVisitor& visit, int depth) {
  const auto info = os::Lstat(path);
  const os::Step step = TRY(visit(path, info));
  if (step != os::Step::kContinue || !info || !info->IsDir()) return step;
  if (depth == kMaxDepth) return visit(path, Fail("nested too deeply"));
  const auto names = os::ListDir(path);
  if (!names) return visit(path, Fail(names.error()));
  for (const std::string& name : *names) {
    // Only kStop travels up through the levels; another step ends just the entry that gave it.
    if (TRY(walkFrom(os::Join(path, name), visit, depth + 1)) == os::Step::kStop)
      return os::Step::kStop;
  }
  return os::Step::kContinue;
}

const char* ageBucket(Time now, Time modified) {
  for (const AgeBucket& bucket : kAgeBuckets) {
    // The first match wins, so 30 hours falls in "24h-7d", and so does exactly 24 hours. A time in
    // the future gives a negative age and counts as "<24h".
    if (now - modified < bucket.below) return bucket.name;
  }
  return std::rbegin(kAgeBuckets)->name;
}

std::string localText(Time time) {
  const std::string local = Zone::Local().Format("%Y-%m-%dT%H:%M:%E*S%Ez", time);
  // Tests the text and not the zone, because the offset can change with the date: London has
  // +00:00 in winter and +01:00 in summer.
  return local.ends_with("+00:00") ? time.Rfc3339Nano() : local;
}

template <typename T>
void sortLargestFirst(std::vector<T>& items) {
  std::ranges::sort(items, std::greater(), [](const T& item) { return item.total.bytes; });
}

// Builds a Usage from the entries of a depth-first walk.
class Census {
 public:
  Census(const std::string& root, size_t top_n)
      : usage{.root = root}, top_n_(top_n), open_{{.path = root}} {}

  void AddDirectory(const std::string& path) {
    if (path == usage.root) return;
    returnTo(os::Dir(path));
    open_.push_back({.path = path});
  }

  void AddFile(const std::string& path, const os::FileInfo& info) {
    const Tally one{info.size, info.disk_size, 1};
    returnTo(os::Dir(path));
    open_.back().total.Add(one);
    open_.back().device = info.device;
    devices_[info.device].Add(one);
    usage.total_bytes += info.size;
    usage.total_alloc_bytes += info.disk_size;
    usage.total_files++;
    const char* age = ageBucket(now_, info.modified);
    usage.bytes_by_age[age] += info.size;
    usage.files_by_age[age]++;
    usage.largest_files.push_back({path, info.size, info.modified});
    // Sorting only now and then keeps this cheap and the list bounded: with top_n 50 it grows to
    // 201 entries, is cut to 50, and takes 151 more files before the next cut.
    if (usage.largest_files.size() > 4 * top_n_) keepLargest();
  }

  Usage Finish() && {
    keepLargest();
    for (FileInfo& file : usage.largest_files) file.local_mod_time = localText(file.mod_time);
    returnTo(usage.root);
    usage.tree = std::move(open_.front());
    // The root is never popped, so returnTo has not sorted its children.
    sortLargestFirst(usage.tree.children);
    for (const auto& [device, total] : devices_) usage.filesystems.push_back({device, total});
    sortLargestFirst(usage.filesystems);
    return std::move(usage);
  }

  Usage usage;

 private:
  // Rolls the directories that the walk has left up into their parents.
  void returnTo(const std::string& dir) {
    // The directory must be on the stack, or everything folds into the root. With /r, /r/a and
    // /r/a/b open, a file /r/x folds b into a, then a into /r.
    while (open_.size() > 1 && open_.back().path != dir) {
      DirNode done = std::move(open_.back());
      open_.pop_back();
      sortLargestFirst(done.children);
      open_.back().total.Add(done.total);
      open_.back().children.push_back(std::move(done));
    }
  }

  void keepLargest() {
    std::ranges::sort(usage.largest_files, std::greater(), &FileInfo::bytes);
    usage.largest_files.resize(std::min(usage.largest_files.size(), top_n_));
  }

  const size_t top_n_;
  const Time now_ = SystemClock().Now();
  std::vector<DirNode> open_;  // From the root down to where the walk is.
  std::map<uint64_t, Tally> devices_;
};

}  // namespace

Result<void> WalkTree(const std::string& root, const TreeVisitor& visit) {
  TRY(walkFrom(root, visit, 0));
  return {};
}

Result<Usage> WalkUsage(const Context& ctx, const std::string& root, size_t top_n,
                        int64_t max_files) {
  // Census compares paths as text, so the root must have the same form as the parents that os::Dir
  // gives.
  Census census(TRY(os::Abs(root)), top_n);
  Usage& usage = census.usage;
  auto visit = [&](const std::string& path, const Result<os::FileInfo>& info) -> Result<os::Step> {
    TRY(ctx.Check());
    if (!info) {
      usage.errors.push_back(fmt::format("{}: {}", path, info.error()));
    } else if (info->IsDir()) {
      census.AddDirectory(path);
    } else if (info->IsRegular()) {
      // Set only when one more regular file turns up: a tree with exactly max_files files is not
      // truncated.
      usage.truncated = usage.total_files >= max_files;
      if (usage.truncated) return os::Step::kStop;
      census.AddFile(path, *info);
    }
    return os::Step::kContinue;
  };
  try {
    // A failed ctx.Check() returns from here without a Usage, while an exception still gives the
    // part counted so far.
    TRY(WalkTree(usage.root, visit));
  } catch (const std::exception& fault) {
    usage.errors.push_back(fmt::format("panic during walk: {}", fault.what()));
    usage.truncated = true;
  }
  return std::move(census).Finish();
}

}  // namespace tovak::vozida::diagnostics

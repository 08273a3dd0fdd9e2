#include "base/os/limits.h"

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tovak::os {
namespace {

size_t clamped(rlim_t limit) {
  if (limit == RLIM_INFINITY) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(std::min<rlim_t>(limit, std::numeric_limits<size_t>::max()));
}

rlim_t kernelCeiling() {
  rlim_t ceiling = 1 << 20;
  if (FILE* file = std::fopen("/proc/sys/fs/nr_open", "re")) {
    unsigned long long value = 0;
    if (std::fscanf(file, "%llu", &value) == 1 && value > 0) ceiling = value;
    std::fclose(file);
  }
  return ceiling;
}

}  // namespace

size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlimit raised = limit;
  // The kernel refuses an unlimited soft limit: no process may have more than nr_open.
  raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kernelCeiling() : limit.rlim_max;
  if (raised.rlim_cur <= limit.rlim_cur || setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    return clamped(limit.rlim_cur);
  }
  return clamped(raised.rlim_cur);
}

size_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return clamped(limit.rlim_cur);
}

void ReturnLargeBlocks() {
#if defined(__GLIBC__)
  // A fixed threshold also stops the library from raising it after each large block freed.
  constexpr int kLargeBlock = 256 << 10;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

void ShareOneHeap() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tovak::os

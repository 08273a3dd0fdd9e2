#include "vozida/internal/services/storage/storage.h"

#include "base/testing/testing.h"
#include "vozida/internal/executor/stub.h"

namespace tovak::vozida::storage {
namespace {

struct Volumes : executor::StubExecutor {
  Volumes(uint64_t free_gib, double used)
      : StubExecutor("/nonexistent"), free(free_gib << 30), used(used) {}

  Result<executor::StorageStatus> GetStorageStatus(const Context&, const std::string&) override {
    return executor::StorageStatus{.vg_free = free};
  }
  Result<executor::FilesystemUsage> GetFilesystemUsage(const Context&,
                                                       const std::string&) override {
    return executor::FilesystemUsage{.used_pct = used};
  }
  Result<void> ExtendLVBy(const Context&, const std::string&, const std::string& lv,
                          uint64_t bytes) override {
    grown += fmt::format("{}+{} ", lv, bytes >> 30);
    return {};
  }

  uint64_t free;
  double used;
  std::string grown;
};

TEST(StorageTest, DividesTheFreeSpace) {
  const struct {
    uint64_t free_gib;
    double used;
    const char* grown;
  } cases[] = {{5, 85, "lv_data+2 lv_bulk+1 "},
               {1, 80, "lv_data+1 "},
               {10, 50, "lv_bulk+8 "},
               {2, 79.9, ""},
               {0, 95, ""}};
  for (const auto& [free_gib, used, grown] : cases) {
    Volumes volumes(free_gib, used);
    EXPECT_OK(Manager(volumes, SystemClock()).Reconcile({}));
    EXPECT_EQ(volumes.grown, grown);
  }
}

}  // namespace
}  // namespace tovak::vozida::storage

#include "vozida/internal/services/partition/partition.h"

#include "base/archive/gzip.h"
#include "base/testing/testing.h"
#include "vozida/internal/executor/stub.h"

namespace tovak::vozida::partition {
namespace {

using test::ErrorOf;
using test::Must;

struct Slots : executor::StubExecutor {
  using StubExecutor::StubExecutor;
  Result<void> WritePartitionImage(const Context&, PartitionID, executor::Image&) override {
    return write();
  }
  std::function<Result<void>()> write;
};

class PartitionTest : public testing::Test {
 protected:
  Result<void> Stage(std::string_view bundle = archive::Gzip("image")) {
    root_.Write("os.gz", bundle);
    return manager_.StageBundle({}, root_ / "os.gz");
  }
  PartitionInfo SlotB() { return Must(manager_.GetStatus({})).partitions[1]; }

  test::TempDir root_;
  Slots slots_{root_.path()};
  Manager manager_{slots_};
};

TEST_F(PartitionTest, LeavesASlotUnreadWhileItIsWritten) {
  root_.Write("partitions/b/etc/tovak/os-image.json", R"({"build_id":"new"})");
  slots_.write = [&] {
    EXPECT_EQ(SlotB().metadata_error, "partition b is being staged");
    return Result<void>();
  };
  ASSERT_OK(Stage());
  EXPECT_EQ(SlotB().os_image.value().build_id, "new");
}

TEST_F(PartitionTest, NeverBootsAHalfWrittenSlot) {
  slots_.write = []() -> Result<void> { return Fail("disk fault"); };
  EXPECT_FALSE(Stage());
  EXPECT_EQ(ErrorOf(manager_.FlipBootloader({})), "the last staging of partition b did not finish");

  slots_.write = [] { return Result<void>(); };
  ASSERT_OK(Stage());
  EXPECT_FALSE(Stage("damaged, and so never written"));
  EXPECT_OK(manager_.FlipBootloader({}));
}

}  // namespace
}  // namespace tovak::vozida::partition

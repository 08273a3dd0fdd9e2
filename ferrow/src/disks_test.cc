#include "ferrow/src/disks.h"

#include "base/testing/testing.h"

namespace tovak::ferrow {
namespace {

Result<std::vector<DiskInfo>> parse(std::string_view devices) {
  return parse_lsblk(fmt::format(R"({{"blockdevices": [{}]}})", devices));
}

TEST(Disks, ListsWholeDisksWithTheirMounts) {
  const auto disks = test::Must(parse(R"(
      {"name": "sda", "size": 2000398934016, "type": "disk", "model": " Big  ", "children": [
          {"name": "sda1", "mountpoints": [null], "children": [{"name": "lv", "mountpoint": "/"}]}]},
      {"name": "sdb", "size": "931.5G", "type": "disk", "mountpoints": [null, "", "/media/usb"]},
      {"name": "zram0", "size": 1073741824, "type": "disk", "model": null, "children": null},
      {"name": "sdc", "size": " 40gb ", "type": "disk", "mountpoints": null},
      {"name": "tiny", "size": 1073741823, "type": "disk"},
      {"name": "spaced", "size": "40 G", "type": "disk"},
      {"name": "garbled", "size": "1.2.3T", "type": "disk"},
      {"name": "unsized", "size": null, "type": "disk"},
      {"name": "loop0", "size": "4G", "type": "disk"},
      {"name": "ram0", "size": "4G", "type": "disk"},
      {"name": "sr0", "size": "4G", "type": "rom"})"));
  std::vector<std::string> rows;
  for (const DiskInfo& disk : disks) {
    rows.push_back(
        fmt::format("{}|{}|{}|{}", disk.name, disk.size_text, disk.model, disk.mount_text));
  }
  EXPECT_THAT(
      rows, ::testing::ElementsAre("sda|1863 GB|Big|(partitions mounted)", "sdb|931 GB||/media/usb",
                                   "zram0|1 GB||", "sdc|40 GB||"));
}

TEST(Disks, SaysWhatIsWrongWithAListing) {
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"name": "a", "size": -1})", "invalid number for size"},
      {R"({"name": "a", "size": 1.5})", "invalid number for size"},
      {R"({"name": "a", "size": []})", "unexpected type for size"},
      {R"({"size": 1})", "missing field `name`"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
      {"7", "expected struct LsblkDevice"},
  };
  for (const auto& [device, error] : cases) {
    EXPECT_THAT(test::ErrorOf(parse(device)), ::testing::EndsWith(error));
  }
}

}  // namespace
}  // namespace tovak::ferrow

/*
 * Declares the device tree that lsblk's JSON is read into and the call that fetches it, one struct
 * serving any choice of columns.
 */
#pragma once

#include "vozida/internal/executor/executor.h"

namespace tovak::vozida::executor {

// A device as lsblk prints it. Columns that were not asked for stay empty.
struct LsblkDevice {
  std::string name, type, model, fstype, label, tran, mountpoint;
  std::optional<uint64_t> size;
  // Some releases print a boolean here and others a string, so the raw value is kept.
  json::Value rm;
  std::vector<LsblkDevice> children;

  static constexpr auto kFields = json::Fields(
      json::Field("name", &LsblkDevice::name), json::Field("type", &LsblkDevice::type),
      json::Field("model", &LsblkDevice::model), json::Field("fstype", &LsblkDevice::fstype),
      json::Field("label", &LsblkDevice::label), json::Field("tran", &LsblkDevice::tran),
      json::Field("mountpoint", &LsblkDevice::mountpoint), json::Field("size", &LsblkDevice::size),
      json::Field("rm", &LsblkDevice::rm), json::Field("children", &LsblkDevice::children));
};

// `columns` is lsblk's own comma-separated list, such as NAME,SIZE. The result holds the top-level
// devices, with the rest under their children.
Result<std::vector<LsblkDevice>> Lsblk(Executor& exec, const Context& ctx, std::string columns);

}  // namespace tovak::vozida::executor

// vozida's HTTP API. It runs as root for unprivileged callers, so no request is trusted.

#pragma once

#include <mutex>
#include <string>

#include "base/http/router.h"
#include "base/sync/task_group.h"
#include "vozida/internal/config/store.h"
#include "vozida/internal/server/reply.h"
#include "vozida/internal/services/applier/applier.h"
#include "vozida/internal/services/clock/clock.h"
#include "vozida/internal/services/diagnostics/diagnostics.h"
#include "vozida/internal/services/partition/partition.h"
#include "vozida/internal/services/reboot/reboot.h"
#include "vozida/internal/services/storage/storage.h"

namespace tovak::vozida::server {

struct Options {
  std::string socket_path;
  bool dev_mode = false;   // Leaves the socket's owner alone, and logs more.
  bool stub_mode = false;  // Answers with samples where the real machine would be probed.
  std::string stub_root = "/tmp/tovak-stub";  // Where the stub keeps what would be the machine's.
};

class Server {
 public:
  // `lifetime` ends when the agent stops. Work that a caller's leaving must not cut short, such as
  // an apply, runs under it.
  Server(Context lifetime, Options options, config::Store& store, executor::Executor& exec,
         clock::Service& clock_service, applier::Applier& applier);

  // Creates the socket and serves on it until the agent stops, which is success.
  Result<void> Start();
  // Grows the data volumes until the context ends.
  void StartAutogrow(const Context& ctx) { storage_.RunAutogrow(ctx); }

 private:
  void registerRoutes(http::Router& router);
  void serve(const http::Router& router, http::Request& request,
             http::ResponseWriter& writer) const;

  // config_handlers.cc
  Reply handleConfig(http::Request& request);
  Reply handleConfigSection(http::Request& request);
  Reply handleKeyboardLoad(http::Request& request);
  Reply handleApply(http::Request& request);
  Reply handleStatus(http::Request& request);
  Reply handleOSSetupComplete(http::Request& request);
  Reply handleFactoryReset(http::Request& request);
  Result<void> validateKeyboardLayout(const std::string& layout);
  // Store::Update for a change that cannot fail by itself.
  Result<config::Config> edit(const std::function<void(config::Config&)>& change);

  // network_handlers.cc
  Reply handleNetworkInterfaces(http::Request& request);
  Reply handleNetworkInterfaceLinkCheck(http::Request& request);
  Reply handleDhcpAcquire(http::Request& request);
  Reply handleCurrentNetworkAddress(http::Request& request);
  Reply handleConnectivityCheck(http::Request& request);
  json::Value checkCarrier(const Context& ctx, const std::string& name);
  Result<std::string> configuredInterface() const;
  void snapshotInterfaceMAC(config::Config& cfg) const;

  // disk_handlers.cc
  Reply handleDisks(http::Request& request);
  Reply handleMedia(http::Request& request);
  Reply handleMediaAction(http::Request& request);
  Reply handlePartitionStatus(http::Request& request);
  Reply handlePartitionStage(http::Request& request);
  Reply handlePartitionFlip(http::Request& request);
  Reply handleStorageStatus(http::Request& request);
  Reply handleStorageExpand(http::Request& request);
  Reply handleStorageAddDisk(http::Request& request);

  // system_handlers.cc
  Reply handleReboot(http::Request& request);
  Reply handleShutdown(http::Request& request);
  Reply handleClock(http::Request& request);
  Reply handleLauncherSSHKey(http::Request& request);
  void handleDiagnostics(http::Request& request, http::ResponseWriter& writer);
  Result<void> goDownSoon(std::string_view action,
                          Result<void> (reboot::Coordinator::*coordinate)(const Context&));

  const Context lifetime_;
  const Options options_;
  config::Store& store_;
  executor::Executor& exec_;
  clock::Service& clock_;
  applier::Applier& applier_;
  partition::Manager partitions_;
  storage::Manager storage_;
  reboot::Coordinator reboot_;
  const diagnostics::GenerateOptions diagnostics_options_;
  // From taking the record until it is applied, so that an older one cannot overtake a newer.
  std::mutex apply_mutex_;
  TaskGroup tasks_;
};

}  // namespace tovak::vozida::server

// A setup service with a home, a store and a cloud of its own.

#pragma once

#include <atomic>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/setup/service.h"
#include "base/archive/testing/builder.h"
#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::test {

// Keeps the lifecycle state. Set expectations on the rest as needed.
class FakeDaemon : public setup::DaemonInterface {
 public:
  std::string GetBaseDomain() override { return "cloud.example"; }
  state::State GetState() override { return state_; }
  Result<void> SetState(state::State state) override {
    state_ = state;
    return {};
  }

  MOCK_METHOD(Result<void>, EnterOperatingMode,
              (const Context&, const std::function<void(std::string_view)>&), (override));
  MOCK_METHOD(std::string, GetProcessStatus, (), (override));
  MOCK_METHOD(Result<std::string>, GetScope, (), (override));
  MOCK_METHOD(bool, IsAppliance, (), (override));
  MOCK_METHOD(Result<void>, SetBaseDomain, (const std::string&), (override));
  MOCK_METHOD(Result<void>, SetScope, (const std::string&), (override));
  MOCK_METHOD(Result<void>, StartProcess, (const Context&), (override));
  MOCK_METHOD(void, StartTunnelIfRegistered, (const Context&, const std::string&), (override));
  MOCK_METHOD(void, StopTunnel, (), (override));
  MOCK_METHOD(void, SyncSshdAuthorizedKey, (), (override));
  MOCK_METHOD(Result<void>, WaitForProcessStartup, (const Context&), (override));
  MOCK_METHOD(std::string, PackageServiceAuthorization, (), (override));

 private:
  std::atomic<state::State> state_ = state::State::kUnscoped;
};

class SetupTest : public ::testing::Test {
 protected:
  SetupTest();

  Reply Get(std::string_view target) { return Call(router_, "GET", target); }
  Reply Post(std::string_view target, std::string body) {
    return Call(router_, "POST", target, std::move(body));
  }

  // Has the cloud answer `path`, on whatever host, from now on. Other paths get 404.
  void OnCloud(const std::string& path, http::Handler handler);
  void OnCloud(const std::string& path, int status, std::string body);

  LogCapture log_;
  TempDir home_;
  FakeClock clock_;
  Guarded<std::map<std::string, http::Handler>> cloud_routes_;
  HttpServer cloud_;  // Every outbound connection of the service ends here.
  std::unique_ptr<db::Database> db_;
  ::testing::NiceMock<FakeDaemon> daemon_;
  setup::Service service_;
  http::Router router_;
};

}  // namespace tovak::test

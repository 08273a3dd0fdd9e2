#include "vozida/internal/executor/alpine.h"

#include <sys/time.h>

#include "base/os/below.h"
#include "base/os/env.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::executor {
namespace {

constexpr size_t kMaxPrivateFile = 16 << 20;

Result<os::Owner> ownerNamed(const std::string& account) {
  const uid_t uid = TRY(os::LookupUser(account)).uid;
  const gid_t gid = TRY(os::LookupGroup(account));
  return os::Owner{uid, gid};
}

Result<os::File> openPrivateDir(const std::string& dir) {
  return os::OpenDirBelow(os::Dir(dir), os::Base(dir));
}

}  // namespace

Result<void> AlpineExecutor::powerAction(const Context& ctx, const std::string& command) {
  Log("[alpine] issuing {}", command);
  if (auto synced = RunCommand(ctx, {"sync"}).result; !synced) {
    Log("[alpine] sync failed: {}", synced.error());
  }
  return Do(ctx, {command}, command);
}

Result<void> AlpineExecutor::WriteFile(const std::string& path, std::string_view data,
                                       mode_t mode) {
  TRY(os::MkdirAll(os::Dir(path)));
  return os::ReplaceFile(path, data, {.mode = mode, .sync = false});
}

Result<std::string> AlpineExecutor::ReadFile(const std::string& path) { return os::ReadFile(path); }

bool AlpineExecutor::FileExists(const std::string& path) { return os::Exists(path); }

Result<void> AlpineExecutor::Symlink(const std::string& target, const std::string& link) {
  TRY(os::MkdirAll(os::Dir(link)));
  return os::ReplaceSymlink(target, link);
}

Result<void> AlpineExecutor::MakePrivateDir(const std::string& dir, const std::string& account) {
  const os::Owner owner = TRY(ownerNamed(account));
  TRY(os::MkdirAll(os::Dir(dir)));
  if (auto made = os::Mkdir(dir, 0700); !made && made.error().Errno() != EEXIST) return made;
  os::File opened = TRY(openPrivateDir(dir));
  TRY(opened.Chown(owner));
  return opened.Chmod(0700);
}

Result<std::string> AlpineExecutor::ReadPrivateFile(const std::string& path) {
  const std::string trusted = os::Dir(os::Dir(path));
  return TRY(os::OpenRegularBelow(trusted, *os::Below(trusted, path))).ReadAll(kMaxPrivateFile);
}

Result<void> AlpineExecutor::WritePrivateFile(const std::string& path, std::string_view data,
                                              const std::string& account) {
  const os::Owner owner = TRY(ownerNamed(account));
  os::File dir = TRY(openPrivateDir(os::Dir(path)));
  return os::ReplaceFileIn(dir, os::Base(path), data, {.mode = 0600, .owner = owner});
}

os::Output AlpineExecutor::RunCommand(const Context& ctx, Argv argv) {
  return os::Run(ctx, {.argv = std::move(argv)});
}

os::Output AlpineExecutor::RunPipeline(const Context& ctx, Argv first, Argv second) {
  auto [producer, consumer] =
      os::RunPipeline(ctx, {.argv = std::move(first)}, {.argv = std::move(second)});
  consumer.err.insert(0, producer.err);
  if (consumer.result) consumer.result = producer.result;
  return consumer;
}

bool AlpineExecutor::ServiceExists(const Context& ctx, const std::string& name) {
  return RunCommand(ctx, {"rc-service", "-e", name}).result.has_value();
}

Result<void> AlpineExecutor::EnableService(const Context& ctx, const std::string& name) {
  return Do(ctx, {"rc-update", "add", name}, "rc-update add " + name);
}

Result<void> AlpineExecutor::DisableService(const Context& ctx, const std::string& name) {
  return Do(ctx, {"rc-update", "del", name}, "rc-update del " + name);
}

Result<void> AlpineExecutor::RestartService(const Context& ctx, const std::string& name) {
  return Do(ctx, {"rc-service", name, "restart"}, fmt::format("rc-service {} restart", name));
}

Result<void> AlpineExecutor::StopService(const Context& ctx, const std::string& name) {
  return Do(ctx, {"rc-service", name, "stop"}, fmt::format("rc-service {} stop", name));
}

bool AlpineExecutor::IsUEFI() { return os::IsDir("/sys/firmware/efi"); }

Result<void> AlpineExecutor::SetHostname(const Context& ctx, const std::string&) {
  return Do(ctx, {"hostname", "-F", "/etc/hostname"}, "set hostname");
}

Result<void> AlpineExecutor::SetPassword(const Context& ctx, const std::string& user,
                                         const std::string& hash) {
  // Each of these would let the one line name another account, or end it early.
  if ((user + hash).find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos) {
    return Fail("chpasswd: user and hash must not contain ':' or line breaks");
  }
  const os::Output ran = os::Run(ctx, {.argv = {"chpasswd", "-e"}, .out = os::Stream::Null()},
                                 fmt::format("{}:{}\n", user, hash));
  TRY(Outcome(ran, "chpasswd"));
  return {};
}

Result<void> AlpineExecutor::SetSystemClock(const Context&, Time time) {
  const timeval value{.tv_sec = time.unix_seconds(), .tv_usec = time.nanosecond() / 1000};
  if (settimeofday(&value, nullptr) != 0) return FailErrno("settimeofday");
  return {};
}

Result<void> AlpineExecutor::SyncRTC(const Context& ctx) {
  return Do(ctx, {"hwclock", "-w", "-u"}, "hwclock -w");
}

Result<void> AlpineExecutor::Reboot(const Context& ctx) { return powerAction(ctx, "reboot"); }

Result<void> AlpineExecutor::Shutdown(const Context& ctx) { return powerAction(ctx, "poweroff"); }

}  // namespace tovak::vozida::executor

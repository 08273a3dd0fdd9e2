#include "ferrow/src/engine/commands.h"

#include <csignal>
#include <span>

#include "base/os/file.h"
#include "base/os/process.h"
#include "base/text/text.h"
#include "ferrow/src/log.h"

namespace tovak::ferrow {
namespace {

constexpr std::pair<int, std::string_view> kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
};

std::string describe(os::ExitStatus status) {
  if (status.signal == 0) return fmt::format("exit status: {}", status.code);
  for (const auto& [number, name] : kSignalNames) {
    if (number == status.signal) return fmt::format("signal: {} ({})", number, name);
  }
  return fmt::format("signal: {}", status.signal);
}

// The space is there even when no argument follows it.
std::string describe(const Argv& argv) {
  return fmt::format("{} {}", argv[0], text::Join(std::span(argv).subspan(1), " "));
}

std::string trimmed(std::string_view output) { return text::ToValidUtf8(text::TrimSpace(output)); }

std::optional<std::string> first_word(std::string_view text) {
  const auto words = text::Fields(text);
  if (words.empty()) return std::nullopt;
  return std::string(words[0]);
}

}  // namespace

Error os_cause(const Error& error) {
  if (error.Is(os::kErrProgramNotFound)) return Error::FromErrno(ENOENT);
  return error.Errno() != 0 ? Error::FromErrno(error.Errno()) : error;
}

Result<std::string> run_command(const Argv& argv) {
  kEngineLog.info("exec: {}", describe(argv));
  const os::Output ran = os::Run({}, {.argv = argv});
  if (!ran.status) return Fail(os_cause(ran.result.error()), "Failed to execute {}", argv[0]);
  if (!ran.out.empty()) kEngineLog.info("  stdout: {}", trimmed(ran.out));
  if (!ran.err.empty()) kEngineLog.info("  stderr: {}", trimmed(ran.err));
  if (ran.status->ok()) return text::ToValidUtf8(ran.out);

  Failure failure =
      Fail("{} failed (exit {}): {}", argv[0], describe(*ran.status), trimmed(ran.err));
  kEngineLog.error("{}", failure.error());
  return failure;
}

void run_command_unchecked(const Argv& argv) {
  kEngineLog.info("exec (allow-fail): {}", describe(argv));
  os::Run({}, {.argv = argv});
}

Result<> run_pipeline(const Argv& first, const Argv& second) {
  kEngineLog.info("pipeline: {} | {}", describe(first), describe(second));
  const os::PipelineOutput ran = os::RunPipeline({}, {.argv = first}, {.argv = second});
  const auto check = [](const Argv& argv, const os::Output& output) -> Result<> {
    if (output.result) return {};
    if (!output.status) return Fail(os_cause(output.result.error()), "Failed to start {}", argv[0]);
    return Fail("Pipeline failed: {}", trimmed(output.err));
  };
  // The reader comes first: when it gives up, the writer only dies of the broken pipe.
  TRY(check(second, ran.second));
  return check(first, ran.first);
}

Result<> create_directories(const std::string& path) { return os_cause(os::MkdirAll(path, 0777)); }

Result<> mount_at(const std::string& device, const std::string& point) {
  TRY(create_directories(point));
  TRY(run_command({"mount", device, point}));
  return {};
}

Result<std::string> read_filesystem_uuid(const std::string& device) {
  return trimmed(TRY(run_command({"blkid", "-s", "UUID", "-o", "value", device})));
}

Result<std::string> read_digest_file(const std::string& path) {
  const std::string content = TRY(os_cause(os::ReadFile(path)), "read {}", path);
  if (!text::IsValidUtf8(content)) return Fail("read {}: not valid UTF-8", path);
  if (auto digest = first_word(content)) return *digest;
  return Fail("{} is empty", path);
}

Result<std::string> file_sha256(const std::string& path) {
  const os::Output ran = os::Run({}, {.argv = {"sha256sum", path}});
  if (!ran.status) return Fail(os_cause(ran.result.error()), "sha256sum {}", path);
  if (!ran.status->ok()) return Fail("sha256sum {} failed: {}", path, trimmed(ran.err));
  if (auto digest = first_word(ran.out)) return *digest;
  return Fail("sha256sum {} produced no output", path);
}

}  // namespace tovak::ferrow

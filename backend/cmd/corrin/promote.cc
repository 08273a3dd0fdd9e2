/*
 * Carries out an appliance-core update: reads the request, checks and unpacks the bundle, backs up
 * what is installed, switches the three programs, restarts vozida and waits for it to answer.
 * Run() goes through prepare(), switchOver() and commit(), and prepare() fills the request_,
 * bundle_ and previous_ that the later stages use. A failure in prepare() leaves the installed
 * programs alone, while one in switchOver() passes through rollback() before it is returned.
 * WriteUpdateResult() belongs after Run(), because it takes the update's id, hash and version from
 * request_.
 */
#include "backend/cmd/corrin/promote.h"

#include <csignal>

#include "backend/cmd/corrin/log.h"
#include "backend/cmd/corrin/paths.h"
#include "backend/cmd/corrin/probe.h"
#include "backend/cmd/corrin/procs.h"
#include "base/text/text.h"

namespace tovak::corrin {
namespace {

// With AwaitVozida's pause of 2 s, a vozida that refuses at once is asked about 30 times. The
// limit is tested only before each request, so one begun just in time may run past it.
constexpr Duration kHealthTimeout = 60s;

struct FailureSentence {
  std::string_view step, when;
};
// Each step is the name that prepare() or switchOver() puts before its error, with the colon that
// follows it, so a step renamed there must be renamed here too. An error starting "bundle
// verification:" becomes "Appliance core update failed while verifying bundle checksum; current
// binaries retained".
constexpr FailureSentence kFailureSentences[] = {
    {"read activation:", " while reading activation request"},
    {"bundle verification:", " while verifying bundle checksum"},
    {"extract bundle:", " while extracting bundle"},
    {"validate binaries:", " while validating bundled binaries"},
    {"capture rollback state:", " while preparing rollback"},
    {"promote vozida:", " while promoting vozida"},
    {"promote tolvi:", " while promoting tolvi"},
    {"promote korvend:", " while promoting korvend"},
    {"restart vozida:", " while restarting vozida"},
    {"vozida health:", " during vozida health check"},
    {"", ""},
};

// Takes no space, so it works on the full disk that may be why we are here.
bool restore(std::string_view program, const std::string& backup, const std::string& target) {
  // No backup means no such program was installed before. The false also keeps rollback() from
  // restarting vozida for nothing.
  if (backup.empty()) return false;
  if (auto renamed = os::Rename(backup, target); !renamed) {
    Log("Rollback {} failed: {}", program, renamed.error());
    return false;
  }
  // The rename has already taken effect, so a failed sync is logged and the program still counts
  // as restored.
  if (auto synced = os::SyncDir(os::Dir(target)); !synced) {
    Log("Rollback {} dir sync failed: {}", program, synced.error());
  }
  Log("Rolled back {} from {}", program, backup);
  return true;
}

// Whatever started the consoles starts them again, from the new program.
Result<void> restartTOLVI() {
  const auto pids = TRY(procs::FindProcessPIDsByExe(procs::kRoot, paths::TOLVIBinary()));
  if (pids.empty()) {
    Log("No running TOLVI processes found for {}", paths::TOLVIBinary());
    return {};
  }
  Log("Restarting TOLVI: signaling {} process(es)", pids.size());
  std::vector<std::string> failures;
  for (pid_t pid : pids) {
    // ESRCH means that the process ended between the search and the signal, which is as good as
    // having signalled it. One that cannot be signalled does not keep the others from their turn.
    if (kill(pid, SIGTERM) == 0 || errno == ESRCH) continue;
    failures.push_back(fmt::format("signal pid {}: {}", pid, Error::FromErrno()));
  }
  if (failures.empty()) return {};
  return Fail("{}", text::Join(failures, "\n"));
}

// What each step of publishing a file is called in its error.
struct PublishSteps {
  std::string_view mkdir, write, rename, sync;
};

// Puts a file into the launcher directory, whole or not at all.
Result<void> publish(const std::string& path, std::string_view content, const Account& account,
                     const PublishSteps& steps) {
  // It lies beside its target, so the rename stays within one file system and replaces the old
  // file in a single step.
  const std::string temporary = path + ".tmp";
  TRY(os::MkdirAll(paths::LauncherDir()), "{}", steps.mkdir);
  // The content is synced before the rename, or a power cut could leave the final name on an
  // incomplete file.
  TRY(fs::WriteFileSync(temporary, content, account.ownership()), "{}", steps.write);
  if (auto renamed = os::Rename(temporary, path); !renamed) {
    (void)os::Remove(temporary);
    return Fail(renamed.error(), "{}", steps.rename);
  }
  // The rename itself lasts through a power cut only once the directory is synced.
  TRY(os::SyncDir(paths::LauncherDir()), "{}", steps.sync);
  return {};
}

}  // namespace

std::string ApplianceCoreFailureMessage(const Error& error) {
  // The table's last entry has an empty step, which every message starts with. The search
  // therefore always finds something to dereference, and an error from an unlisted step gets the
  // sentence without its "while" part.
  const auto* sentence = std::ranges::find_if(kFailureSentences, [&](const auto& candidate) {
    return error.message().starts_with(candidate.step);
  });
  return fmt::format("Appliance core update failed{}; current binaries retained", sentence->when);
}

Result<void> Promotion::Run() {
  TRY(prepare());
  TRY(switchOver());
  Log("All components promoted and healthy, cleaning up");
  commit();
  // commit() has already removed the backups and the new programs are healthy, so consoles that
  // could not be signalled do not make the update a failure.
  if (auto restarted = restartTOLVI(); !restarted) {
    Log("TOLVI restart failed after promotion: {}", restarted.error());
  }
  return {};
}

// All that can be done without touching an installed program.
Result<void> Promotion::prepare() {
  // This comes first so that a later failure can be reported under the update's own id. If the
  // read itself fails, request_ stays as it was constructed.
  request_ = TRY(manifest::ReadActivation(paths::Activation()), "read activation");
  Log("Activation request: bundle={}", request_.bundle_path);
  // The hash is compared before unpacking, so ExtractBundle() is given only an archive that
  // matches the request.
  TRY(fs::VerifySHA256(request_.bundle_path, request_.sha256), "bundle verification");
  bundle_ = TRY(ExtractBundle(request_.bundle_path, paths::StagedDir()), "extract bundle");
  Log("Bundle extracted: version={}, release={}", bundle_.manifest.version,
      bundle_.manifest.release);
  TRY(ValidateExtractedBinaries(bundle_), "validate binaries");
  TRY(captureRollbackState(), "capture rollback state");
  return {};
}

Result<void> Promotion::captureRollbackState() {
  // korvend needs no backup copy: its builds lie under names made from their digests and only the
  // symlink moves, so the old target is enough to go back. An empty string stands for no link.
  previous_.korvend_symlink_target = os::ReadLink(paths::KorvendSymlink()).value_or("");
  if (const std::string vozida = paths::VozidaBinary(); os::Exists(vozida)) {
    previous_.vozida_backup_path = vozida + ".rollback";
    // This copies and does not move, so the installed vozida stays in place if the attempt ends
    // here.
    TRY(fs::CopyFile(vozida, previous_.vozida_backup_path,
                     {"backup vozida", "chmod vozida backup", "chown vozida backup"},
                     fs::ChownIfPrivileged));
  }
  if (const std::string tolvi = paths::TOLVIBinary(); os::Exists(tolvi)) {
    previous_.tolvi_backup_path = tolvi + ".rollback";
    TRY(fs::CopyFile(tolvi, previous_.tolvi_backup_path, {"backup tolvi"}));
  }
  return {};
}

Result<void> Promotion::switchOver() {
  struct Step {
    Result<void> (Promotion::*run)();
    std::string_view name, title;
  };
  // The order matters: vozida can restart only after its file is switched, and the health check
  // must meet the new process. All three programs are switched by then, so a failed check undoes
  // them together.
  static constexpr Step kSteps[] = {
      {&Promotion::promoteVozida, "promote vozida", "Vozida promotion"},
      {&Promotion::promoteTOLVI, "promote tolvi", "TOLVI promotion"},
      {&Promotion::promoteKorvend, "promote korvend", "Korvend promotion"},
      {&Promotion::restartVozida, "restart vozida", "Vozida restart"},
      {&Promotion::healthCheckVozida, "vozida health", "Vozida health check"},
  };
  for (const Step& step : kSteps) {
    // rollback() does not ask how far the steps got. If "promote tolvi" fails, korvend is linked
    // to the target it still has, and tolvi gets back a copy of what was there.
    if (auto done = (this->*step.run)(); !done) {
      Log("{} failed: {} — rolling back", step.title, done.error());
      rollback();
      return Fail(done.error(), "{}", step.name);
    }
  }
  return {};
}

Result<void> Promotion::promoteVozida() {
  const std::string dir = paths::VozidaDir();
  const std::string source = bundle_.ProgramPath("vozida");
  // The copy is made in the directory of the installed program, so that the rename below does not
  // cross file systems.
  const std::string copy = os::Join(dir, paths::BuildName("vozida", bundle_.Digest("vozida")));
  Log("Promoting vozida: {} -> {}", source, paths::VozidaBinary());
  TRY(fs::CopyFile(source, copy, {"copy vozida", "chmod vozida", "chown vozida"},
                   fs::ChownIfPrivileged));
  TRY(os::SyncDir(dir), "sync vozida dir after copy");
  // A running vozida keeps the old file open across this rename and goes on unharmed until
  // restartVozida().
  TRY(os::Rename(copy, paths::VozidaBinary()), "rename vozida");
  TRY(os::SyncDir(dir), "sync vozida dir");
  return {};
}

Result<void> Promotion::promoteTOLVI() {
  const std::string dir = paths::TOLVIDir();
  const std::string source = bundle_.ProgramPath("tolvi");
  const std::string copy = os::Join(dir, paths::BuildName("tolvi", bundle_.Digest("tolvi")));
  Log("Promoting TOLVI: {} -> {}", source, paths::TOLVIBinary());
  // The steps are those of promoteVozida(), except that the owner is left alone.
  TRY(fs::CopyFile(source, copy, {"copy tolvi", "chmod tolvi"}));
  TRY(os::SyncDir(dir), "sync tolvi dir after copy");
  TRY(os::Rename(copy, paths::TOLVIBinary()), "rename tolvi");
  TRY(os::SyncDir(dir), "sync tolvi dir after rename");
  return {};
}

Result<void> Promotion::promoteKorvend() {
  const std::string dir = paths::LauncherDir();
  const std::string source = bundle_.ProgramPath("korvend");
  const std::string name = paths::BuildName("korvend", bundle_.Digest("korvend"));
  Log("Promoting korvend: {} -> {}", source, os::Join(dir, name));
  TRY(fs::CopyFile(source, os::Join(dir, name), {"copy korvend", "chmod korvend"},
                   account_.ownership()));
  TRY(os::SyncDir(dir), "sync launcher dir after copy");
  // The link holds the bare name, which is resolved in the launcher directory. It moves only after
  // the build is complete and synced under that name.
  TRY(os::ReplaceSymlink(name, paths::KorvendSymlink()), "symlink korvend");
  account_.ChownToTovak(paths::KorvendSymlink());
  TRY(os::SyncDir(dir), "sync launcher dir after symlink");
  return {};
}

Result<void> Promotion::restartVozida() {
  // Calling an empty std::function would throw and so skip the rollback, whereas an error returned
  // here sets it off.
  if (!restart_vozida_) return Fail("no vozida restart hook configured");
  Log("Restarting vozida");
  return restart_vozida_();
}

Result<void> Promotion::healthCheckVozida() {
  Log("Health-checking vozida via {} (timeout {})", paths::VozidaSocket(), kHealthTimeout);
  auto missed = [](const Result<int>& status) {
    if (!status) return Log("Vozida not ready: {}", status.error());
    Log("Vozida returned {}, retrying...", *status);
  };
  if (!AwaitVozida(kHealthTimeout, clock_, missed)) {
    return Fail("vozida did not become healthy within {}", kHealthTimeout);
  }
  Log("Vozida health check passed");
  return {};
}

// Each part is tried whatever became of the one before, and problems are only logged, because the
// caller already has the error that led here.
void Promotion::rollback() {
  Log("Rolling back appliance-core update");
  if (const std::string& target = previous_.korvend_symlink_target; !target.empty()) {
    if (auto linked = os::ReplaceSymlink(target, paths::KorvendSymlink())) {
      account_.ChownToTovak(paths::KorvendSymlink());
      Log("Rolled back korvend symlink to {}", target);
    } else {
      Log("Rollback korvend symlink failed: {}", linked.error());
    }
  }
  // vozida restarts only if its old file is back in place. Otherwise the restart would just run
  // the new one again.
  if (restore("vozida", previous_.vozida_backup_path, paths::VozidaBinary())) {
    if (auto restarted = restartVozida(); !restarted) {
      Log("Rollback vozida restart failed: {}", restarted.error());
    }
  }
  // Running consoles need no signal, as restartTOLVI() is reached only after a successful switch.
  restore("TOLVI", previous_.tolvi_backup_path, paths::TOLVIBinary());
}

// There is no way back after this, since the backups go along with the request and the unpacked
// bundle. Nothing here can fail the update: what cannot be removed is left, and a manifest that
// cannot be written is logged.
void Promotion::commit() {
  for (const std::string& path : {paths::Activation(), bundle_.root, previous_.vozida_backup_path,
                                  previous_.tolvi_backup_path}) {
    (void)os::RemoveAll(path);
  }
  if (auto written = writeInstalledManifest(); !written) {
    Log("Failed to write installed appliance-core manifest: {}", written.error());
  }
  Log("Appliance-core update committed successfully");
}

Result<void> Promotion::writeInstalledManifest() const {
  manifest::Bundle installed = bundle_.manifest;
  // An archive cannot contain its own hash, so it comes from the request that the bundle was
  // checked against.
  installed.sha256 = request_.sha256;
  installed.installed_at = clock_.Now().Rfc3339();
  return publish(paths::InstalledManifest(), manifest::Encode(installed), account_,
                 {.mkdir = "create launcher dir",
                  .write = "write temp manifest",
                  .rename = "publish manifest",
                  .sync = "sync launcher dir after manifest"});
}

void Promotion::WriteUpdateResult(const Result<void>& outcome) const {
  // Filled in as for a success; a failure then overwrites the status, severity and message, and
  // adds the full error text as details beside the operator's short sentence.
  manifest::UpdateResult result{.status = "completed",
                                .severity = "info",
                                .message = "Appliance core update completed",
                                .update_id = request_.update_id,
                                .sha256 = request_.sha256,
                                .version = request_.version,
                                .timestamp = clock_.Now()};
  if (!outcome) {
    result.status = "failed";
    result.severity = "error";
    result.message = ApplianceCoreFailureMessage(outcome.error());
    result.details = outcome.error().message();
  }
  auto written = publish(paths::UpdateResult(), manifest::Encode(result), account_,
                         {.mkdir = "Failed to create launcher dir for update result",
                          .write = "Failed to write update result",
                          .rename = "Failed to publish update result",
                          .sync = "Failed to sync update result dir"});
  if (!written) LogLine(written.error().message());
}

}  // namespace tovak::corrin

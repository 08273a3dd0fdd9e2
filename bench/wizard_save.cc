// A small wizard save, as a console makes at every step, beside a stored progress of 8 MiB and
// beside an empty one: the save is to cost the same.

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/os/file.h"

namespace tovak {
namespace {

constexpr int kRounds = 15, kSavesPerRound = 20;
constexpr size_t kStored = 8'388'000;

void require(bool condition, std::string_view what) {
  if (!condition) throw std::runtime_error(std::string(what));
}

std::unique_ptr<db::Database> open(const std::string& path, size_t stored) {
  auto db = db::Database::New(path).value();
  if (stored > 0) {
    setup::WizardProgress progress{.certificates = setup::CertificatesState{
                                       .method = "upload", .domain = std::string(stored, 'd')}};
    require(setup::MergeWizardProgress(Context(), *db, std::move(progress)).has_value(), "store");
  }
  return db;
}

// Seconds per save, over one round.
double saves(db::Database& db, int round) {
  const Instant start = SystemClock().Monotonic();
  for (int i = 0; i < kSavesPerRound; ++i) {
    setup::WizardProgress posted{.config_data = {{"tag", fmt::format("small{}.{}", round, i)}}};
    require(setup::MergeWizardProgress(Context(), db, std::move(posted)).has_value(), "save");
  }
  return Seconds(SystemClock().Since(start)) / kSavesPerRound;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

bool run(const std::string& dir) {
  auto large = open(dir + "/large.db", kStored);
  auto empty = open(dir + "/empty.db", 0);
  std::vector<double> beside_large, beside_empty;
  for (int round = 0; round < kRounds; ++round) {
    beside_large.push_back(saves(*large, round));
    beside_empty.push_back(saves(*empty, round));
  }
  // The work was done, and the large part is still there whole.
  const auto kept = setup::GetWizardProgress(Context(), *large).value();
  require(kept.certificates && kept.certificates->domain.size() == kStored, "the stored part");
  require(kept.config_data["tag"] == fmt::format("small{}.{}", kRounds - 1, kSavesPerRound - 1),
          "the last save");

  const double subject = median(beside_large) * 1e6, reference = median(beside_empty) * 1e6;
  const double ratio = subject / reference;
  const bool met = ratio <= 2;
  fmt::print(
      "small save beside 8 MiB stored: {:.0f} us; beside nothing stored: {:.0f} us; "
      "ratio {:.2f}, at most 2{}\n",
      subject, reference, ratio, met ? "" : "  MISSED");
  return met;
}

}  // namespace
}  // namespace tovak

int main() {
  using namespace tovak;
  launcherlog::SetMinLevel(launcherlog::Level::kWarn);
  const std::string dir = os::MkdirTemp("", "bench-wizard-save-*").value();
  Defer remove([&] { (void)os::RemoveAll(dir); });
  return run(dir) ? 0 : 1;
}

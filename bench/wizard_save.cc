// A small wizard save, as a console makes at every step, beside a stored progress of 8 MiB and
// beside an empty one: the save is to cost the same.

#include "backend/pkg/setup/wizard/store.h"
#include "bench/measure.h"

namespace tovak {
namespace {

constexpr int kRounds = 15, kSavesPerRound = 20;
constexpr size_t kStored = 8'388'000;

std::unique_ptr<db::Database> open(const std::string& path, size_t stored) {
  auto db = db::Database::New(path).value();
  if (stored > 0) {
    setup::WizardProgress progress{.certificates = setup::CertificatesState{
                                       .method = "upload", .domain = std::string(stored, 'd')}};
    bench::Require(setup::MergeWizardProgress(Context(), *db, std::move(progress)).has_value(),
                   "store");
  }
  return db;
}

// Seconds per save, over one round.
double saves(db::Database& db, int round) {
  const Instant start = SystemClock().Monotonic();
  for (int i = 0; i < kSavesPerRound; ++i) {
    setup::WizardProgress posted{.config_data = {{"tag", fmt::format("small{}.{}", round, i)}}};
    bench::Require(setup::MergeWizardProgress(Context(), db, std::move(posted)).has_value(),
                   "save");
  }
  return Seconds(SystemClock().Since(start)) / kSavesPerRound;
}

bool run(const std::string& dir) {
  auto large = open(dir + "/large.db", kStored);
  auto empty = open(dir + "/empty.db", 0);
  // Both sides of a round save the same tags, the last of them to the large progress.
  int round = 0;
  const auto figures = bench::Medians(
      kRounds, [&] { return saves(*large, round) * 1e6; },
      [&] { return saves(*empty, round++) * 1e6; });
  // The work was done, and the large part is still there whole.
  const auto kept = setup::GetWizardProgress(Context(), *large).value();
  bench::Require(kept.certificates && kept.certificates->domain.size() == kStored,
                 "the stored part");
  bench::Require(
      kept.config_data["tag"] == fmt::format("small{}.{}", kRounds - 1, kSavesPerRound - 1),
      "the last save");
  return bench::Report("small save beside 8 MiB stored", "us", "beside nothing stored", figures, 0,
                       2);
}

}  // namespace
}  // namespace tovak

int main() { return tovak::bench::RunInFolder("bench-wizard-save-*", tovak::run); }

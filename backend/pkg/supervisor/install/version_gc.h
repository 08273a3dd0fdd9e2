#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backend/pkg/db/db.h"
#include "backend/pkg/supervisor/install/layout.h"

namespace tovak::supervisor {

// Removes the software directories and cached packages that newer versions have superseded. Data
// directories are never removed. Failures are logged, and the next pass tries again.
class VersionGC {
 public:
  // The supervised components. With those in the store they decide whose file a name is, so that
  // "qg" never claims what belongs to "qg-extra".
  using KnownComponentNames = std::function<std::vector<std::string>()>;

  VersionGC(Layout layout, db::Database& db, KnownComponentNames known)
      : layout_(std::move(layout)), db_(db), known_(std::move(known)) {}

  // After an activation: keeps these version directories and their packages.
  void PruneSupersededVersions(const std::string& component, const std::string& new_dir,
                               const std::string& previous_dir,
                               const std::string& running_dir = {}) const;
  // Before a download: keeps the candidate's package and those of the versions on disk.
  void PruneSupersededCandidateAPKs(const std::string& component,
                                    const std::string& candidate_sha256) const;

 private:
  std::set<std::string> knownComponentNamesForGC() const;

  const Layout layout_;
  db::Database& db_;
  const KnownComponentNames known_;
};

// Removes a tree, read-only parts included, but only a direct child of `parent` that is no link.
Result<void> safeRemove(const std::string& path, const std::string& parent);

}  // namespace tovak::supervisor

// An appliance with a real store and real files, a scripted vozida, and a clock that stands still.

#pragma once

#include "backend/cmd/korvend/internal/applianceupgrade/service.h"
#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/testing/testing.h"

namespace tovak::applianceupgrade {

using test::Must;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct Appliance : testing::Test {
  static constexpr char kResultFile[] = "appliance-core-update-result.json";

  struct Vozida {
    std::string slot = "a";
    std::string build_id = "old";
    std::string refused;  // The last element of a path.
    std::vector<std::string> calls;
  };

  Result<std::string> AskVozida(const vozidaclient::Call& call) {
    auto state = vozida.Lock();
    state->calls.push_back(os::Base(call.path));
    if (state->calls.back() == state->refused) return Fail("refused");
    return json::Write(vozidaclient::PartitionStatusResponse{
        state->slot, {{state->slot, true, {{.version = "1.0", .build_id = state->build_id}}}}});
  }

  // A row for version 2.0, with the digest "abc" and the build id "new".
  void Put(const Kind& kind, Phase phase = Phase::kPending) {
    ASSERT_TRUE(Must(store.Upsert({.kind = kind,
                                   .version = "2.0",
                                   .sha256 = "abc",
                                   .build_id = "new",
                                   .bundle_path = "/bundle"})));
    Must(store.UpdatePhase(kind, Phase::kPending, phase, ""));
  }

  std::optional<Phase> PhaseOf(const Kind& kind) {
    auto row = Must(store.GetByKind(kind));
    return row ? std::optional(row->phase) : std::nullopt;
  }

  // The events since the last call, oldest first, as "severity: message (details)".
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> lines;
    for (const auto& event : Must(db->GetEvents("", "", 0))) {
      lines.insert(lines.begin(),
                   fmt::format("{}: {} ({})", event.severity, event.message, event.details));
    }
    Sql("DELETE FROM audit_log");
    return lines;
  }

  void Sql(const std::string& script) { Must(db->GetDB().ExecScript(script)); }

  test::LogCapture log;
  test::TempDir dir;
  FakeClock clock;
  std::unique_ptr<db::Database> db = Must(db::Database::New(dir / "db", clock));
  supervisor::Events events{*db, clock};
  Store store{db->GetDB(), dir / "cache", clock};
  Guarded<Vozida> vozida;
  Environment env{store, events, [this](const Context&, auto& call) { return AskVozida(call); },
                  Layout{dir.path()}, clock};
};

}  // namespace tovak::applianceupgrade

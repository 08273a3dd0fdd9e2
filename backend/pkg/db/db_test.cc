/*
 * Exercises the store against a real database file in a temporary directory, so that schema,
 * migrations and JSON records are tested together. The fixture opens a new file for each test, and
 * its helpers send raw SQL over the store's own connection to prepare or inspect what the typed
 * methods do not show. Some tests open the same path again, which repeats the schema setup on
 * whatever was left there. Two tests run tasks concurrently, to check that updates are not lost
 * and that reading the scope does not wait.
 */
#include "backend/pkg/db/db.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/os/file.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"
#include "base/testing/testing.h"

namespace tovak::db {
namespace {

using state::State;
using test::ErrorOf;
using test::Must;
using testing::StartsWith;

class DbTest : public testing::Test {
 protected:
  void reopen() {
    db_.reset();
    db_ = Must(Database::New(path_, clock_));
  }
  void exec(const std::string& script) { Must(db_->GetDB().ExecScript(script)); }
  std::string ask(std::string_view query) { return Must(db_->GetDB().QueryRow(query)).Text(0); }
  // Sorted by name, because ADD COLUMN appends: a migrated table has its columns in another order
  // than a new one, yet must compare equal.
  std::string columns() {
    return ask(R"(SELECT group_concat(c) FROM (
                    SELECT t.name || '.' || c.name AS c
                    FROM sqlite_master t, pragma_table_info(t.name) c ORDER BY 1))");
  }
  // Joins the messages in the order returned, so with one-letter messages a single string shows
  // both which events were chosen and how they were sorted.
  std::string messages(std::string_view severities, std::string_view component, int limit) {
    std::string all;
    for (const auto& event : Must(db_->GetEvents(severities, component, limit))) {
      all += event.message;
    }
    return all;
  }

  test::LogCapture log_;
  test::TempDir dir_;
  FakeClock clock_;
  std::string path_ = dir_ / "launcher/launcher.db";
  // Declared last because its initializer uses path_ and clock_. It is therefore also destroyed
  // first, while the directory still exists.
  std::unique_ptr<Database> db_ = Must(Database::New(path_, clock_));
};

TEST_F(DbTest, OnlyTheOwnerCanReadTheFiles) {
  std::vector<std::string> files = {path_, path_ + "-wal", path_ + "-shm"};
  for (const auto& file : files) {
    EXPECT_EQ(Must(os::Stat(file)).permissions(), 0600u) << file;
    Must(os::Chmod(file, 0644));
  }
  // db_ stays open meanwhile, so SQLite does not delete the -wal and -shm files when this second
  // connection closes, and their modes can still be checked.
  Must(Database::New(path_));
  for (const auto& file : files) EXPECT_EQ(Must(os::Stat(file)).permissions(), 0600u) << file;
}

TEST_F(DbTest, EveryOlderLayoutOpensAndKeepsItsRows) {
  exec(R"(INSERT INTO managed_components (name, type, package_name, mode) VALUES ('a', '', '', '');
          INSERT INTO audit_log (action, scope, source) VALUES ('b', 'info', 'fsm');
          INSERT INTO appliance_upgrades (kind, version, bundle_path, phase, discovered_at,
                                          updated_at) VALUES ('c', '', '', 'pending', '', ''))");
  // A new file gets all its columns from the CREATE TABLE statements, so no migration has anything
  // to log.
  EXPECT_FALSE(log_.Has("Migration"));
  const std::string current = columns();
  const char* const backward_steps[] = {
      "ALTER TABLE managed_components DROP COLUMN docker_digest",
      "ALTER TABLE appliance_upgrades DROP COLUMN expected_partition",
      "ALTER TABLE appliance_upgrades DROP COLUMN expected_build_id",
      "ALTER TABLE appliance_upgrades ADD COLUMN signature_path TEXT",
      "ALTER TABLE audit_log DROP COLUMN code",
  };
  // Each bit of layout selects one backward step, so 1 to 31 covers every non-empty mix of the
  // five. Layout 5 is binary 101 and runs steps 0 and 2. Reopening restores the current layout,
  // from which the next round starts.
  for (int layout = 1; layout < 32; ++layout) {
    for (int step = 0; step < 5; ++step) {
      if (layout >> step & 1) exec(backward_steps[step]);
    }
    reopen();
    ASSERT_EQ(columns(), current) << layout;
    // The cross join gives a row only while all three tables still have one; its letters come from
    // the rows inserted above.
    ASSERT_EQ(ask("SELECT name || action || kind FROM managed_components, audit_log, "
                  "appliance_upgrades"),
              "abc");
  }
  EXPECT_TRUE(log_.Has("[INFO] Migration: Dropped signature_path column from appliance_upgrades"));
}

TEST_F(DbTest, AFailedMigrationStepLeavesNoHalf) {
  // The check for a column heeds case and ALTER TABLE does not, so the second addition fails.
  exec(R"(ALTER TABLE appliance_upgrades DROP COLUMN expected_partition;
          ALTER TABLE appliance_upgrades RENAME expected_build_id TO EXPECTED_BUILD_ID)");
  const std::string before = columns();
  EXPECT_THAT(ErrorOf(Database::New(path_)),
              StartsWith("failed to initialize schema: failed to add expected_build_id column: "));
  // expected_partition had already been added in the same transaction when the second column
  // failed, so its absence here proves the rollback.
  EXPECT_EQ(columns(), before);
}

TEST_F(DbTest, RefusesAFileThatIsNoDatabase) {
  EXPECT_EQ(ErrorOf(Database::New(dir_.Write("junk", std::string(500, 'x')))),
            "failed to initialize schema: file is not a database");
  EXPECT_TRUE(log_.Has("[WARN] [DB] Failed to set PRAGMA journal_mode=WAL: "));
}

TEST_F(DbTest, KeepsTheLifecycle) {
  EXPECT_EQ(ErrorOf(db_->GetState()), "no state found");
  EXPECT_EQ(ErrorOf(db_->GetScope()), "scope not set");
  EXPECT_EQ(ErrorOf(db_->SetScope("vctl")),
            "invalid scope: vctl (must be 'ovix', 'qg', or 'brenlo')");
  Must(db_->SetScope("qg"));
  Must(db_->SetState(State::kReady));
  reopen();
  // The scope can be set once: even the same value is refused, and the rule outlasts a reopen.
  EXPECT_EQ(ErrorOf(db_->SetScope("qg")), "scope is already set to 'qg' and cannot be changed");
  EXPECT_EQ(Must(db_->GetState()), State::kReady);
  // The refused attempts have left no audit rows.
  EXPECT_EQ(ask("SELECT group_concat(action || ' ' || details) FROM audit_log"),
            "set_scope qg,state_change Ready");

  // A stored text that names no state reads as kUnscoped instead of failing; the case of the
  // letters matters.
  Must(db_->SetStateValue("state", "ready"));
  EXPECT_EQ(Must(db_->GetState()), State::kUnscoped);
}

// The status asks for the scope at every poll, while other requests may hold the connection.
TEST_F(DbTest, AnswersTheScopeWhileOthersHoldTheConnection) {
  const auto scopeWhileHeld = [&] {
    // Declared before the task group, so the signals outlive it.
    const Signal holding, done, released;
    TaskGroup other;
    other.Go([&](const Context&) {
      (void)db_->GetDB().Transaction([&]() -> Result<void> {
        holding.Fire();
        // The time limit turns a blocked GetScope into a failed expectation: the transaction ends
        // by itself, released fires, and the check below sees it.
        done.WaitFor(5s);
        released.Fire();
        return {};
      });
    });
    EXPECT_TRUE(holding.WaitFor(5s));
    auto scope = db_->GetScope();
    EXPECT_FALSE(released.Fired()) << "it waited for the connection";
    done.Fire();
    return scope;
  };
  (void)db_->GetScope();
  // That no scope is set must also be answered without the connection, once an earlier call has
  // asked.
  EXPECT_EQ(ErrorOf(scopeWhileHeld()), "scope not set");
  Must(db_->SetScope("ovix"));
  // SetScope must replace the remembered answer, or this would still report that no scope is set.
  EXPECT_EQ(Must(scopeWhileHeld()), "ovix");
  EXPECT_EQ(ErrorOf(db_->SetScope("qg")), "scope is already set to 'ovix' and cannot be changed");
}

TEST_F(DbTest, TracksPendingChanges) {
  // With nothing installed an update is an error, but clearing has nothing to do and succeeds.
  EXPECT_EQ(ErrorOf(db_->UpdateInstalledConfigParameters({})), "no installed config found");
  EXPECT_OK(db_->ClearPendingChanges());
  EXPECT_FALSE(Must(db_->GetInstalledConfig()));

  Must(db_->SetInstalledConfig({.component = "qg", .pending_changes = {"b"}}));
  Must(db_->UpdateInstalledConfigParameters({{"a", 1}, {"b", "x"}}));
  Must(db_->UpdateInstalledConfigParameters({{"a", 2}}));
  // "b" was pending from the start and is not listed twice; "a" is appended once although it
  // changed twice. Parameters are sorted by name, while pending changes keep the order in which
  // they arrived.
  EXPECT_EQ(Must(db_->GetStateValue("installed_config")),
            R"({"component":"qg","version":"","mode":"","installed_at":"",)"
            R"("parameters":{"a":2,"b":"x"},"last_modified":"2026-01-01T00:00:00Z",)"
            R"("pending_changes":["b","a"]})");
  Must(db_->ClearPendingChanges());
  // The single-parameter update stores its value without marking it as pending.
  Must(db_->UpdateInstalledConfigParameter("c", true));
  EXPECT_FALSE(Must(db_->GetInstalledConfig())->HasPendingChanges());

  Must(db_->SetStateValue("installed_config", "{"));
  EXPECT_THAT(ErrorOf(db_->ClearPendingChanges()),
              StartsWith("failed to unmarshal installed config: "));
}

TEST_F(DbTest, ConcurrentUpdatesLoseNothingEvenWithoutAnAuditLog) {
  Must(db_->SetInstalledConfig({}));
  // RAISE(ROLLBACK) undoes the whole enclosing transaction, so an audit row written inside an
  // update's transaction would take the update with it.
  exec("CREATE TRIGGER full BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ROLLBACK, 'full'); END");
  TaskGroup tasks;
  for (int i = 0; i < 20; ++i) {
    tasks.Go([&, name = std::to_string(i)](const Context&) {
      EXPECT_OK(db_->UpdateInstalledConfigParameters({{name, 1}}));
      EXPECT_OK(db_->SetLogConfig(name, {.color = name}));
    });
  }
  tasks.Wait();
  // All tasks rewrite the same JSON text, so an unprotected read and write would drop some of the
  // 20 names.
  EXPECT_EQ(Must(db_->GetInstalledConfig())->parameters.size(), 20u);
  Must(db_->DeleteLogConfig("3"));
  EXPECT_EQ(Must(db_->GetLogConfigs()).size(), 19u);
  EXPECT_FALSE(Must(db_->GetLogConfig("3")));
  EXPECT_EQ(Must(db_->GetLogConfig("4"))->color, "4");
}

TEST_F(DbTest, ClearingTheRegistrationAlsoForgetsTheSkip) {
  Must(db_->SetRegistration({.launcher_id = "id", .private_key_pem = "key"}));
  Must(db_->SetStateValue("remote_access_skipped", "true"));
  EXPECT_TRUE(db_->IsRegistered());
  EXPECT_EQ(Must(db_->GetRegistration())->private_key_pem, "key");
  Must(db_->ClearRegistration());
  EXPECT_FALSE(db_->IsRegistered());
  EXPECT_EQ(Must(db_->GetStateValue("remote_access_skipped")), "");
}

TEST_F(DbTest, KeepsOneRowPerComponentAndSchema) {
  EXPECT_OK(db_->SetMainComponentDockerDigest("qg", "d0"));
  // Setting a digest for an unrecorded component succeeds, yet the lookup of its hash still finds
  // no row.
  EXPECT_TRUE(db_->GetMainComponentHash("qg").error().Is(sqlite::kErrNoRows));
  Must(db_->RecordMainComponentInstalled("qg", "1", "h1", "d1", "/a"));
  Must(db_->RecordMainComponentInstalled("qg", "2", "h2", "d2", "/b"));
  EXPECT_EQ(Must(db_->GetMainComponentVersion("qg")), "2");
  EXPECT_EQ(Must(db_->GetMainComponentHash("qg")), "h2");
  EXPECT_EQ(Must(db_->GetMainComponentDockerDigest("qg")), "d2");

  Must(db_->SetCachedSchema("qg", "2", "h2", "old"));
  Must(db_->SetCachedSchema("qg", "2", "h2", "new"));
  EXPECT_EQ(Must(db_->GetCachedSchema("qg", "2", "h2")), "new");
  // Another hash is another key, and a miss is an empty text, not an error.
  EXPECT_EQ(Must(db_->GetCachedSchema("qg", "2", "h1")), "");
}

TEST_F(DbTest, FiltersAndOrdersEvents) {
  exec(R"(INSERT INTO audit_log (timestamp, action, scope, component, source) VALUES
            ('2026-01-02 00:00:00', 'a', 'info', 'qg', 'fsm'),
            ('2026-01-01 00:00:00', 'b', 'error', 'qg', 'fsm'),
            ('2026-01-01 00:00:00', 'c', 'warning', 'rdp', 'fsm'),
            ('2026-01-03 00:00:00', 'd', 'error', 'qg', 'system'))");
  // Blank severities filter nothing. Newest comes first and the higher id wins a tie, hence c
  // before b; d is left out because its source is not 'fsm'.
  EXPECT_EQ(messages(" , ", "", 0), "acb");
  EXPECT_EQ(messages("error, ,warning ", "", -1), "cb");
  EXPECT_EQ(messages("error,warning", "qg", 0), "b");
  // The stored timestamp comes back as RFC 3339, and the empty details and code are omitted.
  EXPECT_EQ(json::Write(Must(db_->GetEvents("", "", 1))),
            R"([{"id":1,"timestamp":"2026-01-02T00:00:00Z","severity":"info",)"
            R"("component":"qg","message":"a"}])");
}

}  // namespace
}  // namespace tovak::db

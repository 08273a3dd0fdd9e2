/*
 * Follows values from a schema and submitted JSON to the bytes of the component's file, and then
 * through rebuild, upgrade and heal. Each test has its own temporary home and database, with
 * schemas under software/c-1 and software/c-2. Writing a schema also installs it for Upgrade and
 * Heal, which are given only folders, so the Schema calls must come first. Several tests end by
 * searching the captured log for a marker password that must not appear there.
 */
#include <sys/stat.h>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/setup/config/config_file.h"
#include "backend/pkg/setup/config/environment.h"
#include "backend/pkg/setup/config/rebuild.h"
#include "backend/pkg/setup/config/reconcile.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/os/file.h"
#include "base/sync/task_group.h"
#include "base/testing/testing.h"

namespace tovak::setup {
namespace {

using test::ErrorOf;
using test::Must;
using ::testing::StartsWith;

constexpr char kEnvFile[] = "software/c-2/bin/.launcher.env";
// Appended to a parameter list, this makes the same schema write YAML. `{data}` expands to the
// data folder, so the file ends up at data/c-2/etc/c.yaml.
constexpr char kNative[] = "orchestration: {runtime: {config_file: {path: '{data}/etc/c.yaml'}}}\n";

// As the wizard and the store deliver them.
Values FromJson(std::string_view text) {
  return json::Normalized(Must(json::Parse(text))).get<Values>();
}

class Config : public ::testing::Test {
 protected:
  // The folder must exist beforehand, as writeEnvFile has no makeParent step of its own.
  Config() { EXPECT_OK(os::MkdirAll(home_ / "software/c-2/bin")); }

  // The version picks the folder as well as the field: 1 is the release upgraded from, 2 the one
  // that dirs_ points at. Callers that only need the file in place drop the returned schema.
  ComponentSchema Schema(std::string_view parameters, int version = 2) {
    return Must(ParseSchemaFromFile(
        home_.Write(fmt::format("software/c-{}/schema.yaml", version),
                    fmt::format("component: c\nversion: {}\nparameters:{}", version, parameters))));
  }

  void Write(const ComponentSchema& schema, std::string_view config) {
    // The links are /s and /d while the file goes to dirs_, so an expanded `{data}` shows as /d
    // and cannot be mistaken for the real folder.
    const Values env =
        Must(buildEnvMap(schema, FromJson(config), BindingEvaluator(state_), {"/s", "/d"}));
    ASSERT_OK(WriteConfigFile(schema, env, dirs_));
  }

  void Store(std::string_view parameters) {
    // Version 1 makes the record older than the schema in dirs_, as it is before an upgrade.
    ASSERT_OK(db_->SetInstalledConfig(
        {.component = "c", .version = "1", .parameters = FromJson(parameters)}));
  }

  void Upgrade() {
    // The fixed time gives the record a last_modified that a test can compare.
    ReconcileConfigForUpgrade(*db_, state_, Time::Unix(0), "c", home_ / "software/c-1", dirs_);
  }
  Result<bool> Heal() { return ReconcileMissingConstants(*db_, state_, "c", dirs_); }
  db::InstalledConfig Record() { return Must(db_->GetInstalledConfig()).value(); }

  test::LogCapture log_;
  // Members are built in the order of their declaration, and db_ and dirs_ use home_, so it has to
  // stay ahead of them.
  test::TempDir home_;
  std::unique_ptr<db::Database> db_ = Must(db::Database::New(home_ / "db"));
  const ComponentDirs dirs_{home_ / "software/c-2", home_ / "data/c-2"};
  const LauncherState state_{.base_domain = "b.example",
                             .outbound_connectivity = {.proxy_credentials = "hunter2"}};
};

TEST_F(Config, SubmittedValuesAreConvertedByType) {
  // The fields are schema text, submitted JSON and written value. A boolean entered as text is
  // true only as "true", "True" or "TRUE", while the number 1 passes unchanged. The constant
  // `{data}/x` beats the submitted 1, but the binding with a false condition yields nothing, so
  // there the submitted 1 is taken.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"type: boolean", R"("yes")", "false"},
      {"type: boolean", R"("TRUE")", "true"},
      {"type: boolean", "1", "1"},
      {"type: integer", "42.9", "42"},
      {"type: integer", R"(" -12abc")", "-12"},
      {"type: integer", "1e300", "9223372036854775807"},
      {"type: second", "30", "30s"},
      {"type: set", R"(["a",2])", "a,2"},
      {"type: string", "1000000", "1e+06"},
      {"type: string", "null", "<nil>"},
      {"type: hour, transform: '-t={value}'", "2", "-t=2h"},
      {"category: constant, value: '{data}/x'", "1", "/d/x"},
      {"category: constant, value: {binding: '{7}', condition: '{false}'}", "1", "1"},
  };
  for (auto [fields, submitted, want] : cases) {
    Write(Schema(fmt::format(" [{{name: P, {}}}]", fields)),
          fmt::format(R"({{"P":{}}})", submitted));
    EXPECT_EQ(home_.Read(kEnvFile), fmt::format("P={}\n", want)) << fields;
  }
}

// A save is checked before anything is written, and refuses what the writer would, in its words.
TEST_F(Config, ValuesAreCheckedAsTheFileWouldTakeThem) {
  // An empty third field means that no error is expected. The integer "12\n3" belongs there
  // because its conversion stops at the line break and leaves 12.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"type: password", R"("a\nb")", "value of P contains a line break"},
      {"type: string", R"("a\u0000b")", "value of P contains a NUL character"},
      {"type: set", R"(["a","b\nc"])", "value of P contains a line break"},
      {"type: integer", R"("12\n3")", ""},
      {"type: string, transform: '{value}'", R"("a\nb")", "value of P contains a line break"},
      {"type: string", R"({"a":"b\nc"})", ""},  // Written as JSON, whose line breaks are escaped.
      {"type: string", R"("plain")", ""},
  };
  for (auto [fields, submitted, want] : cases) {
    const ComponentSchema schema = Schema(fmt::format(" [{{name: P, {}}}]", fields));
    // STRAY holds a line break but is not in the schema. Check and writer both have to pass over
    // it, or the good cases would fail too.
    const Values values = FromJson(fmt::format(R"({{"P":{},"STRAY":"x\ny"}})", submitted));
    const auto checked = CheckConfigValues(schema, values);
    const auto env = Must(buildEnvMap(schema, values, BindingEvaluator(state_), {"/s", "/d"}));
    const auto written = WriteConfigFile(schema, env, dirs_);
    // Agreement is required for accepted values as well, so a check stricter than the writer also
    // fails the test.
    EXPECT_EQ(checked.has_value(), written.has_value()) << fields << " " << submitted;
    if (want.empty()) continue;
    EXPECT_THAT(ErrorOf(checked), StartsWith(want)) << fields << " " << submitted;
    EXPECT_EQ(ErrorOf(checked), ErrorOf(written)) << fields;
    // The same values must pass under a native schema, where no line-based file is involved.
    EXPECT_OK(
        CheckConfigValues(Schema(fmt::format(" [{{name: P, {}}}]\n{}", fields, kNative)), values));
  }
}

TEST_F(Config, FilesHoldOnlyTheSchemasNamesInOrder) {
  const std::string parameters = R"(
  - {name: A}
  - {name: A1, config_key: server.port, type: integer}
  - {name: LEVEL, default: 3, transform: "--level={value}"}
  - {name: UNSET, default: x}
  - {name: A_Display}
)";
  constexpr std::string_view kConfig = R"({"A":"007","A1":"80","A_Display":"x","STRAY":1})";
  Write(Schema(parameters), kConfig);
  // LEVEL was not submitted and appears only because its transform pulls in the default 3; UNSET
  // has a default but no transform and stays out. A_Display is declared yet dropped for its
  // suffix, and STRAY for not being declared.
  EXPECT_EQ(home_.Read(kEnvFile), "A1=80\nA=007\nLEVEL=--level=3\n");
  Write(Schema(parameters + kNative), kConfig);
  // The quotes show that "007" stayed a text, while A1 was converted to the integer 80.
  // `server.port` is one flat key with a dot in it, not a nested mapping.
  EXPECT_EQ(home_.Read("data/c-2/etc/c.yaml"), "a: \"007\"\nlevel: --level=3\nserver.port: 80\n");
  Write(Schema(""), "{}");
  EXPECT_EQ(home_.Read(kEnvFile), "\n");
}

TEST_F(Config, AFileIsReplacedWholeAndKeepsItsModeAndLink) {
  const std::string real = home_.Write("elsewhere", "A=old\n");
  ASSERT_OK(os::Chmod(real, 0640));
  ASSERT_OK(os::Symlink(real, home_ / kEnvFile));
  // Opened before the write: had the file been overwritten in place, this reader would see the new
  // content instead of "A=old".
  os::File reader = Must(os::File::Open(real));

  ASSERT_OK(writeEnvFile(home_ / kEnvFile, {{"A", "new"}}));
  EXPECT_EQ(Must(reader.ReadAll()), "A=old\n");
  EXPECT_EQ(Must(os::Stat(real)).permissions(), 0640u);
  // The explicit length 7 keeps the text from ending at its NUL. The refused write must leave the
  // "A=new" of the step before in place.
  EXPECT_EQ(ErrorOf(writeEnvFile(real, {{"A", std::string("cut\0off", 7)}})),
            "value of A contains a NUL character");
  EXPECT_EQ(home_.Read("elsewhere"), "A=new\n");
}

TEST_F(Config, RebuildTakesEachValueFromItsOwner) {
  const ComponentSchema schema = Schema(R"(
  - {name: CONSTANT, category: constant, value: new}
  - {name: FROZEN, category: standard, immutable: true}
  - {name: JOINED, category: constant, value: "{provisioning.token}"}
  - {name: NOT_JOINED, category: constant, value: "{provisioning.member_name}"}
  - {name: PASSWORD, category: standard, type: password, default: guess}
  - {name: PROMPTED, category: standard, populate_with_prompt: {type: password}}
  - {name: STILL_DEFAULT, category: standard, type: password, default: "{launcher.base_domain}"}
  - {name: TEMPLATE, category: standard}
  - {name: UNRESOLVABLE, category: standard, default: fallback}
)");
  // FROZEN is immutable, so "a=b" from the file beats the stored "edited". JOINED gets its token
  // back from the file, as state_ sets no provisioning data; NOT_JOINED is not in the file either
  // and stays out.
  home_.Write(kEnvFile, "# comment\nFROZEN=a=b\n JOINED=token\n");
  // Braces in a password are literal, so PASSWORD and PROMPTED keep theirs, whereas TEMPLATE
  // expands to "x.b.example". STILL_DEFAULT is a password too, but it equals its schema default
  // and is therefore evaluated. UNRESOLVABLE cannot be evaluated and falls back to its default.
  const Values stored =
      FromJson(R"({"CONSTANT":"old","FROZEN":"edited","GONE":1,"PASSWORD":"{hunter2}",
                       "PROMPTED":"a{hunter2}b","STILL_DEFAULT":"{launcher.base_domain}",
                       "TEMPLATE":"x.{launcher.base_domain}","UNRESOLVABLE":"{hunter2}"})");
  // Unlike the file, the returned values keep GONE, which the schema does not have, and the old
  // value of CONSTANT.
  EXPECT_EQ(json::Write(
                Must(RebuildConfigFile({"c", schema, kModeBootstrap, dirs_, state_, {}}, stored))),
            R"({"CONSTANT":"old","FROZEN":"edited","GONE":1,"PASSWORD":"{hunter2}",)"
            R"("PROMPTED":"a{hunter2}b","STILL_DEFAULT":"b.example","TEMPLATE":"x.b.example",)"
            R"("UNRESOLVABLE":"fallback"})");
  EXPECT_EQ(home_.Read(kEnvFile),
            "CONSTANT=new\nFROZEN=a=b\nJOINED=token\nPASSWORD={hunter2}\nPROMPTED=a{hunter2}b\n"
            "STILL_DEFAULT=b.example\nTEMPLATE=x.b.example\nUNRESOLVABLE=fallback\n");
  // This also covers UNRESOLVABLE, whose failing value contains the marker and must not be quoted
  // in a message.
  EXPECT_FALSE(log_.Has("hunter2"));
}

TEST_F(Config, UpgradeKeepsChoicesAndRefreshesUntouchedDefaults) {
  Schema(R"(
  - {name: CHOSEN, category: standard, default: 1}
  - {name: FROZEN, category: standard, default: 1}
  - {name: MILLION, category: standard, default: 1000000}
  - {name: WRITTEN, category: standard, default: "{launcher.base_domain}"}
)",
         1);
  Schema(R"(
  - {name: CHOSEN, category: standard, default: 2}
  - {name: FROZEN, category: standard, default: 2, immutable: true}
  - {name: MILLION, category: standard, default: 2}
  - {name: WRITTEN, category: standard, default: hunter2}
  - {name: NEW, category: advanced, type: minute, default: 5}
)");
  // MILLION and WRITTEN equal their old defaults, WRITTEN as an unexpanded template, so both take
  // the new ones. FROZEN equals its old default as well, but the new schema makes it immutable and
  // 1 stays.
  Store(R"({"CHOSEN":7,"FROZEN":1,"MILLION":1000000,"WRITTEN":"{launcher.base_domain}"})");
  // A later save turns 7 into 8. That is not the old default 1, so it counts as chosen and
  // survives the new default 2.
  ASSERT_OK(db_->UpdateInstalledConfigParameters({{"CHOSEN", 8}}));
  Upgrade();
  EXPECT_EQ(home_.Read(kEnvFile), "CHOSEN=8\nFROZEN=1\nMILLION=2\nNEW=5m\nWRITTEN=hunter2\n");
  // The record keeps NEW as the plain number 5; the unit in "5m" belongs to the file alone.
  EXPECT_EQ(
      json::Write(Record()),
      R"({"component":"c","version":"2","mode":"","installed_at":"","parameters":{"CHOSEN":8,)"
      R"("FROZEN":1,"MILLION":2,"NEW":5,"WRITTEN":"hunter2"},"last_modified":"1970-01-01T00:00:00Z"})");
  EXPECT_FALSE(log_.Has("hunter2"));
}

TEST_F(Config, UpgradeKeepsWhatIsSavedMeanwhile) {
  Schema(" [{name: A, category: standard}]", 1);
  Schema(" [{name: A, category: standard}, {name: NEW, category: standard, default: 1}]");
  Store(R"({"A":"before"})");
  // The upgrade has read the record by the time it opens the file, and waits there.
  ASSERT_EQ(::mkfifo((home_ / kEnvFile).c_str(), 0600), 0);
  TaskGroup upgrade;
  upgrade.Go([&](const Context&) { Upgrade(); });
  {
    // Opening a FIFO for writing blocks until a reader has it open, so once this returns the
    // upgrade is past its read of the record. Removing the FIFO lets the upgrade write a plain
    // file. Closing the gate at the end of the block gives the waiting read its end of file, so
    // the block must end before Stop.
    const os::File gate = Must(os::File::Open(home_ / kEnvFile, O_WRONLY));
    EXPECT_OK(db_->UpdateInstalledConfigParameters({{"A", "meanwhile"}}));
    EXPECT_OK(os::Remove(home_ / kEnvFile));
  }
  upgrade.Stop();
  // NEW comes from the upgrade and A from the save in between, so the upgrade must merge into the
  // present record and not write back the copy it read.
  EXPECT_EQ(json::Write(Record().parameters), R"({"A":"meanwhile","NEW":1})");
  EXPECT_THAT(Record().pending_changes, ::testing::ElementsAre("A"));
}

TEST_F(Config, UpgradePatchesWhatItCannotRebuild) {
  Schema(" [{name: OLD, category: standard, default: 1}]", 1);
  // BROKEN divides by zero, which fails the rebuild and leads to the patching path. There NEW goes
  // from 2.7 to "2d" and then to "<2d>".
  Schema(R"(
  - {name: OLD, category: standard, default: 2}
  - {name: NEW, category: standard, type: day, default: 2.7, transform: "<{value}>"}
  - {name: BROKEN, category: constant, value: "{1/0}"}
)");
  home_.Write(kEnvFile, "OLD=1\nFOREIGN=x\n");
  Upgrade();
  // With no record, OLD=1 stays although it equals the old default, and only the absent NEW is
  // added. FOREIGN is unknown to the schema but survives, since patching keeps the other entries.
  EXPECT_EQ(home_.Read(kEnvFile), "FOREIGN=x\nNEW=<2d>\nOLD=1\n");
  EXPECT_FALSE(Must(db_->GetInstalledConfig()));

  // A record of another component counts as none, even though its OLD matches the old default.
  ASSERT_OK(db_->SetInstalledConfig({.component = "other", .parameters = {{"OLD", 1}}}));
  Upgrade();
  EXPECT_EQ(home_.Read(kEnvFile), "FOREIGN=x\nNEW=<2d>\nOLD=1\n");

  // Now c's own record shows OLD at its old default, so it moves to 2 in the file and in the
  // record.
  Store(R"({"OLD":1})");
  Upgrade();
  EXPECT_EQ(home_.Read(kEnvFile), "FOREIGN=x\nNEW=<2d>\nOLD=2\n");
  EXPECT_EQ(Record().parameters["OLD"], 2);
}

TEST_F(Config, HealAddsWhatTheFileLacks) {
  // PRESENT is in the file already and keeps its old value. BROKEN cannot be evaluated, 1.5 is no
  // literal that LiteralValue takes, and IGNORED is set to ignore by its mode override, so these
  // three are not added.
  Schema(R"(
  - {name: PRESENT, category: constant, value: new}
  - {name: SPOOL, category: constant, type: folder, mode: 0700, value: "{data}/spool"}
  - {name: BOUND, category: constant, value: "{launcher.outbound_connectivity.proxy_credentials}"}
  - {name: BROKEN, category: constant, value: "{nope}"}
  - {name: REAL, category: constant, value: 1.5}
  - {name: IGNORED, category: special, value: x, mode_override: {bootstrap: {category: ignore}}}
  - {name: MEMBER, type: string, populate_with: "{provisioning.member_name}"}
)");
  home_.Write(kEnvFile, "PRESENT=old\n");
  ASSERT_OK(UpdateProvisioning(Context(), *db_, "c", {.member_name = "m1"}));
  EXPECT_TRUE(Must(Heal()));
  // The value of SPOOL uses the stable path data/c, while the folder itself is made under data/c-2
  // with the declared mode.
  EXPECT_EQ(home_.Read(kEnvFile),
            "BOUND=hunter2\nMEMBER=m1\nPRESENT=old\nSPOOL=" + home_ / "data/c/spool\n");
  EXPECT_EQ(Must(os::Stat(home_ / "data/c-2/spool")).permissions(), 0700);
  // A second run finds nothing left to add, and the parameters that could not be added must not
  // count as a change.
  EXPECT_FALSE(Must(Heal()));
  EXPECT_FALSE(log_.Has("hunter2"));
}

TEST_F(Config, HealKeepsANativeFilesOtherKeysOrLeavesItAlone) {
  Schema(std::string(R"(
  - {name: PORT, category: constant, config_key: server.port, value: 1}
  - {name: WORKERS, category: constant, value: 4}
)") + kNative);
  // PORT is found by its config_key, so 80 stays and is not reset to 1. WORKERS has no config_key
  // and is written under its lower-cased name.
  home_.Write("data/c-2/etc/c.yaml", "server.port: 80\nown: [a]\n");
  EXPECT_TRUE(Must(Heal()));
  EXPECT_EQ(home_.Read("data/c-2/etc/c.yaml"), "own:\n    - a\nserver.port: 80\nworkers: 4\n");

  // The unclosed bracket makes the YAML unparsable. A rewrite would lose `own`, so Heal has to
  // fail and leave the bytes alone.
  home_.Write("data/c-2/etc/c.yaml", "own: [a");
  EXPECT_THAT(ErrorOf(Heal()), StartsWith("apply missing constants for c: parse "));
  EXPECT_EQ(home_.Read("data/c-2/etc/c.yaml"), "own: [a");

  // The empty version 1 schema gives the upgrade an old release to compare with. The helper
  // returns nothing, so the failure is looked for in the log.
  Schema(" []", 1);
  Upgrade();
  EXPECT_EQ(home_.Read("data/c-2/etc/c.yaml"), "own: [a");
  EXPECT_TRUE(log_.Has("[Upgrade Reconcile] c: failed to apply changes to config file: parse "));
}

}  // namespace
}  // namespace tovak::setup

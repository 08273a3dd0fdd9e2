/*
 * Gives access to the record's sections by name, through a table that pairs each name with a
 * reader and a patcher. Reads go through a copy without passphrases, and patches write to the
 * record itself. The passphrases stay in the record until CommitSNMPCredentials finds that the
 * applied credentials are still the stored ones.
 */
#include "vozida/internal/config/config.h"

#include <algorithm>
#include <ranges>

#include "core/pkg/buildsettings/settings.h"

namespace tovak::vozida::config {
namespace {

struct Section {
  std::string_view name;
  json::Value (*get)(const Config&);
  Result<void> (*patch)(Config&, std::string_view body);
};

// A section that is an object of the record.
template <auto kMember>
constexpr Section object(std::string_view name) {
  // The member is a template argument, so the lambdas capture nothing and convert to the plain
  // function pointers that a constexpr table can hold.
  return {name, [](const Config& cfg) { return json::ToValue(cfg.*kMember); },
          [](Config& cfg, std::string_view body) { return json::ReadInto(body, cfg.*kMember); }};
}

// A section that is one text of the record, and travels as an object with that one key.
template <std::string Config::* kMember, const char* kKey>
struct Single {
  std::string value;
  static constexpr auto kFields = json::Fields(json::Field(kKey, &Single::value));

  static constexpr Section Named(std::string_view name) {
    return {name, [](const Config& cfg) { return json::ToValue(Single{cfg.*kMember}); },
            [](Config& cfg, std::string_view body) -> Result<void> {
              // TRY returns before the assignment, so a body that cannot be read leaves the old
              // value in place.
              cfg.*kMember = TRY(json::Read<Single>(body)).value;
              return {};
            }};
  }
};

// Named arrays, because a string literal cannot be a template argument.
constexpr char kHostname[] = "hostname";
constexpr char kTimezone[] = "timezone";
// The key differs from the section's name: "admin_password" travels as an object with the key
// "admin_password_hash".
constexpr char kPasswordHash[] = "admin_password_hash";

constexpr Section kSections[] = {
    object<&Config::keyboard>("keyboard"),
    Single<&Config::hostname, kHostname>::Named("hostname"),
    object<&Config::network>("network"),
    object<&Config::dns>("dns"),
    Single<&Config::timezone, kTimezone>::Named("timezone"),
    object<&Config::ntp>("ntp"),
    object<&Config::proxy>("proxy"),
    object<&Config::ssh>("ssh"),
    object<&Config::firewall>("firewall"),
    object<&Config::snmp>("snmp"),
    Single<&Config::admin_password_hash, kPasswordHash>::Named("admin_password"),
};

const Section* findSection(std::string_view name) {
  const Section* found = std::ranges::find(kSections, name, &Section::name);
  return found == std::end(kSections) ? nullptr : found;
}

}  // namespace

Config Config::WithoutPassphrases() const {
  Config shown = *this;
  // Both fields are marked OmitEmpty, so their keys vanish from the JSON as well.
  shown.snmp.auth_passphrase = shown.snmp.priv_passphrase = "";
  return shown;
}

std::optional<json::Value> Config::GetSection(std::string_view name) const {
  const Section* section = findSection(name);
  if (!section) return std::nullopt;
  return section->get(WithoutPassphrases());
}

Result<void> Config::PatchSection(std::string_view name, std::string_view body) {
  const Section* section = findSection(name);
  if (!section) return Fail("unknown section: {}", name);
  // The user is a field of the snmp section, so a body could overwrite it. The old value is put
  // back on return, whether the patch succeeds or fails.
  Defer keep_user([this, user = snmp.provisioned_user] { snmp.provisioned_user = user; });
  return section->patch(*this, body);
}

Config Default() {
  // Fields not named here keep their initial values. os_setup_complete is thus false, and a boot
  // with this record applies only the firewall.
  return {.keyboard = {.layout = "us", .variant = "us"},
          .hostname = "tovak-launcher",
          .network = {.interface = "eth0", .mode = "dhcp"},
          .timezone = "UTC",
          .ntp = {.enabled = true, .servers = {buildsettings::kDefaultNtpServer}},
          .ssh = {.port = kDefaultSSHPort},
          .firewall = {.restrict_web_ui = true}};
}

std::string SectionNames() {
  return fmt::format("{}", fmt::join(kSections | std::views::transform(&Section::name), ", "));
}

void CommitSNMPCredentials(Config& cfg, const SNMPConfig& applied) {
  auto credentials = [](const SNMPConfig& snmp) {
    // Leaves out allowed_sources, so a change to the sources alone does not keep the passphrases
    // pending.
    return std::tie(snmp.enabled, snmp.username, snmp.auth_passphrase, snmp.priv_passphrase);
  };
  // If "p1" was applied and "p2" has been stored since, the two differ and "p2" stays for a later
  // apply.
  if (!cfg.snmp.HasPendingCredentials() || credentials(cfg.snmp) != credentials(applied)) return;
  // With SNMP disabled the earlier user stays on record, but the passphrases are still erased.
  if (cfg.snmp.enabled) cfg.snmp.provisioned_user = cfg.snmp.username;
  cfg = cfg.WithoutPassphrases();
}

}  // namespace tovak::vozida::config

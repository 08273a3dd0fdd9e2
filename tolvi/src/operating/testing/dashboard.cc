/*
 * Builds a console whose korvend answers from canned replies, and gives tests short ways to press
 * keys, pass time and look at the result. The constructor registers the replies and sets the clock
 * before it enters the operation stage, so that the first requests already find their answers.
 * After that, tests act through tick(), keys() and open(), and then read the recorded requests or
 * the screen.
 */
#include "tolvi/src/operating/testing/dashboard.h"

#include "base/text/text.h"
#include "tolvi/src/operating/screens.h"

namespace tovak::tolvi::operating {
namespace {

// Sections such as ssh and snmp are absent until a patch given to configure() adds them.
constexpr std::string_view kConfig = R"({
  "keyboard": {"layout": "de"}, "timezone": "Asia/Kolkata", "ntp": {}, "proxy": {},
  "network": {"interface": "ens3", "mode": "static", "address": "10.0.0.5/24", "gateway": "10.0.0.1"},
  "dns": {"servers": ["8.8.8.8", "1.1.1.1"]}})";

// Keyed by method and path. Some values are edge cases: more disk is used than there is, the
// gateway check is not ok, and versions come with and without a leading "v".
constexpr std::pair<const char*, const char*> kReplies[] = {
    {"GET /api/process/status", R"({"status": "running",
      "process": {"started_at": "2030-03-03T08:00:00Z"},
      "installation": {"component": "QG", "version": "2.4.1"}})"},
    {"GET /api/components/status", R"({"components": [
      {"name": "qg", "state": "running", "pid": 4711, "version": "2.4.1",
       "started_at": "2030-03-05T09:58:30Z"}]})"},
    {"GET /api/metrics/current", R"({"timestamp": 1,
      "cpu": {"usage": 12, "cores": 4, "load1": 0, "load5": 0, "load15": 0},
      "memory": {"usedGB": 2, "totalGB": 8, "percent": 25},
      "disk": {"usedGB": 250, "totalGB": 200, "percent": 100, "ioReadMBps": 1.5}, "network": {}})"},
    {"GET /api/events", R"({"events": [{"id": 1, "timestamp": "2030-03-05T02:35:00Z",
      "severity": "warning", "component": "appliance-core", "message": "Disk is full"}]})"},
    {"GET /api/maintenance", R"({
      "config": {"enabled": true, "schedule": [{"days": [0], "start": "02:00", "end": "04:00"}]},
      "pending_upgrades": [{"component": "launcher", "version": "9.0", "sha256": "0123456789ab"}]})"},
    {"GET /api/appliance/upgrades", R"({"apply_now": {"captured_kinds": null},
      "current_versions": {"os_image": "3.20.5", "appliance_core": "v1.8.0"},
      "upgrades": [{"kind": "os-image", "version": "3.21", "phase": "pending",
                    "sha256": "fedcba9876543210", "build_id": "b77"}]})"},
    {"POST /api/appliance/upgrades/apply-now", R"({"armed": true, "captured_kinds": null})"},
    {"POST /api/system/api/v1/connectivity/check",
     R"({"link": {"ok": true}, "gateway": {"ok": false}, "proxy": {"ok": true}, "ntp": {"ok": true}})"},
    {"GET /api/system/api/v1/network/current-address", R"({"address": "10.0.0.77/24"})"},
    {"POST /api/system/api/v1/apply", ""},
    {"POST /api/system/api/v1/reboot", ""},
    {"POST /api/system/api/v1/shutdown", ""},
};

}  // namespace

Dashboard::Dashboard(bool is_appliance, int width, int height, term::TerminalMode mode)
    : Console(make_screens, width, height, mode) {
  for (const auto& [route, body] : kReplies) korvend.reply(route, body);
  // The section is part of the route, so each one that can be changed needs its own reply.
  for (const char* section : {"network", "dns", "proxy", "keyboard", "timezone", "ssh", "firewall",
                              "snmp", "admin_password"}) {
    korvend.reply(kPatchConfig + section, "{}");
  }
  // An empty patch changes nothing, so this registers kConfig as it stands. The route has no entry
  // in kReplies.
  configure("{}");
  // A fixed time keeps ages on the screen stable: the qg component started 90 seconds before it,
  // the process 2 days and 2 hours before.
  clock.Set(*Time::Parse("2030-03-05T10:00:00Z"));
  // Known already, so that only the dashboard makes requests.
  state().web_ui_address = "http://10.0.0.5:8080";
  state().timezone = "Asia/Kolkata";
  enter(Stage::kOperation, is_appliance);
}

void Dashboard::configure(std::string_view patch) {
  // The base is parsed anew on each call, so patches do not add up. By the rules of a merge patch,
  // {"timezone": null} removes the zone, and a list such as the DNS servers is replaced as a
  // whole.
  json::Value config = json::Parse(kConfig).value();
  config.merge_patch(json::Parse(patch).value());
  korvend.reply(kGetConfig, json::Dump(config));
}

void Dashboard::tick(Duration elapsed) {
  advance(elapsed);
  EXPECT_TRUE(settle());
}

void Dashboard::keys(std::initializer_list<term::Key> keys) {
  // The keys go in one after the other, and settle() is called once, after the last. A test that
  // needs to look at the screen in between has to call this twice.
  for (term::Key key : keys) press(key);
  EXPECT_TRUE(settle());
}

void Dashboard::open(char digit) {
  press(static_cast<char32_t>(digit));
  tick();
}

std::vector<std::string> Dashboard::changes() const {
  std::vector<std::string> found;
  for (const auto& [route, query, body] : korvend.requests()) {
    // The connectivity check is a POST but changes nothing, so it is left out by its suffix.
    if (route.starts_with("GET") || route.ends_with("/check")) continue;
    found.push_back(body.empty() ? route : route + " " + body);
  }
  return found;
}

std::string Dashboard::row_with(std::string_view text) const {
  const auto place = screen.find(text);
  // The whole screen goes into the result, so that a failed comparison in a test prints what was
  // there instead.
  if (!place) return fmt::format("no such row in\n{}", screen.text());
  // Splitting at blanks and joining again makes the result independent of column widths.
  return text::Join(text::Fields(screen.row(place->y)), " ");
}

}  // namespace tovak::tolvi::operating

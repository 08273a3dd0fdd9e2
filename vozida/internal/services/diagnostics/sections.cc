// What a bundle collects.

#include "base/os/env.h"
#include "base/os/path.h"
#include "vozida/internal/services/diagnostics/collector.h"

namespace tovak::vozida::diagnostics {
namespace {

// Prints the image metadata of both slots. A slot that is mounted already is read in place, because
// mounting it again would fail or change its options.
constexpr char kSlotScript[] = R"sh(tmp=
trap '[ -z "$tmp" ] || { umount "$tmp"; rmdir "$tmp"; } 2>/dev/null' EXIT
canonical() { readlink -f "$1" 2>/dev/null || echo "$1"; }
show() { cat "$1/etc/tovak/os-image.json" 2>/dev/null || echo "(no os-image.json)"; }
rootdev=$(canonical "$(awk '$2 == "/" {print $1; exit}' /proc/mounts)")
for label in TOVAK_A TOVAK_B; do
  dev=$(canonical "/dev/disk/by-partlabel/$label")
  if [ ! -e "$dev" ]; then echo "== $label: not present"; continue; fi
  echo "== $label ($dev)"
  mp=
  while read -r source target _; do
    if [ "$(canonical "$source")" = "$dev" ]; then mp=$target; break; fi
  done < /proc/mounts
  if [ -z "$mp" ] && [ "$dev" = "$rootdev" ]; then mp=/; fi
  if [ "$mp" = / ]; then
    echo "(running slot, mounted at /)"; show ""
  elif [ -n "$mp" ]; then
    echo "(already mounted at $mp; read in place, not remounted)"; show "$mp"
  elif tmp=$(mktemp -d); then
    if mount -o ro "$dev" "$tmp" 2>&1; then show "$tmp"; umount "$tmp"; fi
    rmdir "$tmp"; tmp=
  fi
done)sh";

// For commands that need pipes, redirections or a fallback after ||, which take a shell to
// interpret. The other commands name their program directly and get their arguments unsplit.
std::vector<std::string> sh(std::string script) { return {"sh", "-c", std::move(script)}; }

// clang-format off
std::vector<SectionSpec> defaultSections(const std::string& root) {
  // Turns a path relative to the root into a full argument: with the root /opt/tovak, "seeds"
  // becomes /opt/tovak/seeds. Paths written out in full below, such as /etc/hosts, do not pass
  // through here and stay the same for every root.
  auto at = [&](std::string_view path) { return os::Join(root, path); };
  // The file is named twice. The full path in argv is what the result shows and what
  // options.run_command receives. The relative one in input is what Runner opens below the root
  // when it starts the program itself; it then runs a bare cat with that file as standard input. A
  // file that cannot be opened gives exit code 1 and a line in err_out, not an error.
  auto cat = [&](std::string label, std::string path) {
    return Command{.label = std::move(label), .argv = {"cat", at(path)}, .input = path};
  };
  // The slot script may mount a partition, and it alone carries requires_idle_upgrade. Grep exits
  // with 1 when nothing matches, so the proxy script ends in an echo: without such a variable the
  // page shows a note and exit code 0 instead of a bare failure.
  return {
    {"os-image", "OS image state", {
      {"Running OS version", {"cat", "/etc/tovak/os-image.json"}},
      {"Running partition (kernel cmdline)", {"cat", "/proc/cmdline"}},
      {"Partition table and UUIDs", {"lsblk", "-o", "NAME,PARTLABEL,FSTYPE,UUID,SIZE,MOUNTPOINT"}},
      {"Next boot slot (grubenv)", {"grub-editenv", "/boot/efi/grub/grubenv", "list"}},
      {.label = "A/B slot versions", .argv = sh(kSlotScript), .requires_idle_upgrade = true},
      {"Staged OS images on disk", {"ls", "-lh", at("launcher/cache")}},
      {"Upgrade state and blockers (korvend)", {"curl", "-fsS", "--max-time", "10", kUpgradesUrl}},
    }},
    {"appliance-core", "Appliance core state", {
      cat("Installed appliance-core manifest", "launcher/appliance-core.manifest.json"),
      cat("Last promote result", "launcher/appliance-core-update-result.json"),
      {"korvend binary on disk", {"readlink", "-f", at("launcher/korvend")}},
      {"Binary checksums", {"sha256sum", at("vozida/vozida"), at("tolvi/tolvi")}},
      {"Bundles in cache", {"ls", "-lh", at("launcher/cache")}},
      {"Installed component versions", {"ls", "-lh", at("software")}},
      {"Seed archives", {"ls", "-lh", at("seeds")}},
    }},
    {"storage", "Storage state", {
      {"Filesystem usage", {"df", "-h"}},
      {"Inode usage", {"df", "-i"}},
      {"Mounts", {"mount"}},
      {"Physical volumes", {"pvs"}},
      {"Volume groups", {"vgs"}},
      {"Logical volumes", {"lvs", "-o", "+devices"}},
      {"Block devices", {"lsblk", "-o", "NAME,SIZE,FSTYPE,MOUNTPOINT,PARTLABEL"}},
    }},
    {"network", "Network state", {
      {"Addresses", {"ip", "-o", "addr"}},
      {"Routes", {"ip", "route"}},
      {"DNS configuration", {"cat", "/etc/resolv.conf"}},
      {"Hosts file", {"cat", "/etc/hosts"}},
      {"Listening sockets", {"netstat", "-lntup"}},
      {"DNS forwarder status",
       sh("rc-service dnsmasq status; rc-update show default | grep -w dnsmasq || "
          "echo '(dnsmasq not in the default runlevel)'")},
      {"DNS forwarder config",
       sh("grep -HvE '^[[:space:]]*(#|$)' /etc/dnsmasq.conf /etc/dnsmasq.d/*.conf 2>/dev/null; true")},
      {"Proxy environment", sh("env | grep -i proxy || echo '(no proxy variables set)'")},
    }},
    {"time", "Clock and time sync", {
      {"Current time (UTC)", {"date", "-u"}},
      {"Timezone", {"cat", "/etc/timezone"}},
      {"Time sync status", {"rc-service", "chronyd", "status"}},
      {"Chrony tracking", {"chronyc", "tracking"}},
    }},
    {"services", "Service status", {
      {"All services", {"rc-status", "-a"}},
      {"Failed services", {"rc-status", "--crashed"}},
      {"Uptime and load", {"uptime"}},
      {"Seconds since boot", {"cat", "/proc/uptime"}},
      {"Boot messages (tail)",
       sh("tail -200 /var/log/messages 2>/dev/null || echo '(no /var/log/messages)'")},
    }},
    {"processes", "Processes and memory", {
      {"Process tree", {"ps", "-ef"}},
      {"Memory", {"free", "-m"}},
      {"Resource snapshot", {"top", "-b", "-n", "1"}},
      {"OOM kills and disk errors",
       sh("dmesg | grep -iE 'out of memory|oom-kill|i/o error|ext4-fs error' | tail -50 || "
          "echo '(none found)'")},
      {"Kernel ring buffer (tail)", sh("dmesg | tail -200")},
    }},
  };
}
// clang-format on

}  // namespace

// StubGenerateOptions asks for this too, so setting TOVAK_HOME also moves the tree that a stub has
// to provide.
std::string DefaultRoot() { return os::Getenv("TOVAK_HOME", "/opt/tovak"); }

// The root goes into three places: the root field, the arguments of the commands and the first log
// directory. Changing options.root afterwards would leave the other two at the old place, so build
// new options for another root.
GenerateOptions DefaultGenerateOptions(const std::string& root) {
  return {.root = root,
          .sections = defaultSections(root),
          .log_dirs = {os::Join(root, "logs"), "/var/log"}};
}

// Gives the options of this machine with its root and log directories moved below stub_root. With
// /tmp/stub and the default root, the bundle looks in /tmp/stub/opt/tovak,
// /tmp/stub/opt/tovak/logs and /tmp/stub/var/log.
GenerateOptions StubGenerateOptions(const std::string& stub_root, CommandRunner run) {
  auto below = [&](std::string_view path) { return os::Join(stub_root, os::Join("/", path)); };
  // Kept only for its paths as they are on the machine, before the stub's prefix.
  const GenerateOptions machine = DefaultGenerateOptions(DefaultRoot());
  GenerateOptions options = DefaultGenerateOptions(below(machine.root));
  // The list built above mixes a path that already has the prefix with the machine's own /var/log.
  // Mapping it in place would prefix the first twice, and keeping it would collect real logs, so
  // it is filled again from the unprefixed list.
  options.log_dirs.clear();
  for (const std::string& dir : machine.log_dirs) options.log_dirs.push_back(below(dir));
  // With a runner set, Runner starts no process and opens no input file. An empty one would let
  // the real programs run.
  options.run_command = std::move(run);
  return options;
}

}  // namespace tovak::vozida::diagnostics

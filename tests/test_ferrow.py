"""The installer in a sandbox: real xz, dd, tar and sha256sum, and stand-ins for the disk tools."""

import hashlib
import io
import json
import lzma
import random
import re
import signal
import tarfile

import pytest

from harness import named_renditions, program_path

GIB = 1 << 30
MEDIUM = "/media/cdrom"
BUNDLE = f"{MEDIUM}/tovak-appliance-core.apk"
IMAGE = f"{MEDIUM}/tovak-rootfs.img.xz"
SCRATCH = "/tmp/tovak-appliance-core"
ROOTFS = random.Random(1).randbytes(300_000)
PROGRAMS = {"korvend": "launcher", "vozida": "vozida", "tolvi": "tolvi"}
PARKED = "auto-install: parked — init will not respawn a failing install"

QUIET_TOOLS = """apk vgchange wipefs sgdisk partprobe mdev mkfs.vfat mkfs.ext4 sync lvremove vgremove
    pvremove pvcreate vgcreate lvcreate udevadm modprobe grub-install grub-editenv rc-service eject
    reboot poweroff""".split()

COMMANDS = """\
blockdev --getsize64 {disk}
apk add sgdisk
vgchange -an
wipefs -a {p}1
wipefs -a {p}2
wipefs -a {p}3
wipefs -a {p}4
wipefs -a {p}5
sgdisk --zap-all {disk}
dd if=/dev/zero of={disk} bs=1M count=10
blockdev --getsz {disk}
dd if=/dev/zero of={disk} bs=512 count=20480 seek=62894080
partprobe {disk}
sgdisk -Z {disk}
sgdisk -n 5:0:+1M -t 5:ef02 -c 5:BIOS_BOOT -n 1:0:+100M -t 1:ef00 -c 1:EFI \
-n 2:0:+4G -t 2:8300 -c 2:TOVAK_A -n 3:0:+4G -t 3:8300 -c 3:TOVAK_B \
-n 4:0:0 -t 4:8300 -c 4:TOVAK_C {disk}
partprobe {disk}
mdev -s
mkfs.vfat {p}1
dd of={p}2 bs=4M
sync
blkid -s UUID -o value {p}2
mkfs.ext4 -F {p}3
lvremove -ff tovak_vg
vgremove -ff tovak_vg
pvremove -ff {p}4
wipefs -a {p}4
pvcreate --force --force {p}4
vgcreate --force tovak_vg {p}4
lvcreate --yes --wipesignatures y -L 14G -n lv_data tovak_vg
lvcreate --yes --wipesignatures y -L 4G -n lv_bulk tovak_vg
udevadm settle
mkfs.ext4 -F /dev/tovak_vg/lv_data
mkfs.ext4 -F /dev/tovak_vg/lv_bulk
modprobe ext4
modprobe vfat
mount /dev/tovak_vg/lv_data /mnt/c
mount /dev/tovak_vg/lv_bulk /mnt/c/.lv_bulk
mount --bind /mnt/c/.lv_bulk/data /mnt/c/data
mount --bind /mnt/c/.lv_bulk/logs /mnt/c/logs
mount {p}1 /mnt/efi
grub-install {grub}
grub-editenv /mnt/efi/grub/grubenv create
grub-editenv /mnt/efi/grub/grubenv set saved_entry=0
grub-editenv /mnt/efi/grub/grubenv set boot_counter=3
grub-editenv /mnt/efi/grub/grubenv set part_a_uuid=uuid-2
blkid -s UUID -o value {p}1
sync
umount /mnt/c/data
umount /mnt/c/logs
umount /mnt/c/.lv_bulk
umount /mnt/efi
umount /mnt/c
umount /mnt/a
vgchange -an tovak_vg
poweroff"""


def sha256(content):
    return hashlib.sha256(content).hexdigest()


class Machine:
    """A 30 GiB disk, whose device nodes are plain files, and a sound installation medium."""

    def __init__(self, sandbox, disk="sda", partition="sda"):
        self.sandbox = sandbox
        self.disk = disk
        sandbox.tmpfs("/mnt", "/media", "/sys/firmware")
        for node in [disk] + [f"{partition}{n}" for n in range(1, 6)]:
            sandbox.write(f"/dev/{node}", "")

        for name in QUIET_TOOLS:
            sandbox.command(name)
        sandbox.command("dd", script='exec /bin/dd "$@"')
        sandbox.command("blkid", script='echo "uuid-${5##*[a-z]}"')
        # Binding a folder onto itself is enough to make /proc/mounts list it.
        sandbox.command("mount", script='for last; do :; done; /bin/mount --bind "$last" "$last"')
        sandbox.command("umount", script='exec /bin/umount "$1"')
        self.set_size(30 * GIB)

        sandbox.write(IMAGE, lzma.compress(ROOTFS))
        self.write_bundle()
        sandbox.write(f"{MEDIUM}/seed/trusted.pub", "key", 0o600)
        sandbox.write(f"{MEDIUM}/seed/notes.txt", "not a seed")
        for name in "ab":
            self.write_with_digest(f"{MEDIUM}/seed/{name}.release.tar", name.encode())

    def set_size(self, size):
        script = f'if [ "$1" = --getsz ]; then echo {size // 512}; else echo {size}; fi'
        self.sandbox.command("blockdev", script=script)

    def write_with_digest(self, path, content):
        self.sandbox.write(path, content, 0o600)
        self.sandbox.write(f"{path}.sha256", f"{sha256(content)}  {path}\n")

    def write_bundle(self, root="core/", **changes):
        components = {name: {"sha256": sha256(name.encode())} for name in PROGRAMS}
        manifest = {"version": "1.2", "release": 3, "extra": 1, "components": components}
        self.manifest = json.dumps(manifest | changes)
        files = {"manifest.json": self.manifest} | {f"bin/{name}": name for name in PROGRAMS}
        packed = io.BytesIO()
        with tarfile.open(fileobj=packed, mode="w:gz") as tar:
            for name, text in files.items():
                member = tarfile.TarInfo(root + name)
                member.size = len(text)
                tar.addfile(member, io.BytesIO(text.encode()))
        self.write_with_digest(BUNDLE, packed.getvalue())

    def remove(self, path):
        self.sandbox.path(path).unlink()

    def use_uefi(self):
        self.sandbox.path("/sys/firmware/efi").mkdir()
        self.sandbox.tmpfs("/usr/lib/grub")

    def start(self):
        return self.sandbox.start(program_path("ferrow"), "--auto-install", f"/dev/{self.disk}")

    @property
    def commands(self):
        return [" ".join(call) for call in self.sandbox.calls]

    @property
    def log(self):
        return self.sandbox.path("/tmp/ferrow.log").read_text()


@pytest.fixture
def machine(sandbox):
    return Machine(sandbox)


def test_commands_for_bios(machine):
    assert machine.start().wait() == 0
    grub = "--target=i386-pc --boot-directory=/mnt/c /dev/sda"
    assert machine.commands == COMMANDS.format(disk="/dev/sda", p="/dev/sda", grub=grub).split("\n")


def test_commands_for_uefi(sandbox):
    machine = Machine(sandbox, "nvme0n1", "nvme0n1p")
    machine.use_uefi()
    sandbox.path("/usr/lib/grub/x86_64-efi").mkdir()
    machine.write_bundle(root="")
    assert machine.start().wait() == 0
    grub = (
        "--target=x86_64-efi --efi-directory=/mnt/efi --boot-directory=/mnt/c --removable"
        " --no-nvram --modules=lvm ext2 part_gpt fat"
    )
    expected = COMMANDS.format(disk="/dev/nvme0n1", p="/dev/nvme0n1p", grub=grub)
    assert machine.commands == expected.split("\n")


def test_what_an_installation_leaves(machine, sandbox):
    ferrow = machine.start()
    assert ferrow.wait() == 0
    assert ferrow.output.startswith(">>> Detecting firmware\n<<< Detecting firmware\n")
    assert ferrow.output.endswith("install finished — powering off\n")
    assert sandbox.path("/dev/sda2").read_bytes() == ROOTFS

    home = sandbox.path("/mnt/c")
    files = [path for path in home.rglob("*") if path.is_file()]
    modes = {str(path.relative_to(home)): path.stat().st_mode & 0o777 for path in files}
    seeds = ["trusted.pub"] + [f"{n}.release.tar{end}" for n in "ab" for end in ("", ".sha256")]
    assert modes == {
        **{f"{folder}/staged/{name}": 0o755 for name, folder in PROGRAMS.items()},
        **{f"seeds/{name}": 0o644 for name in seeds},
        "launcher/appliance-core.manifest.json": 0o644,
        "grub/grub.cfg": 0o644,
    }
    assert (home / "launcher/appliance-core.manifest.json").read_text() == machine.manifest
    assert (home / "launcher/staged/korvend").read_text() == "korvend"
    assert (home / "etc_overlay/work").is_dir()
    assert not sandbox.path(SCRATCH).exists()

    sandbox.run("grub-script-check", "/mnt/c/grub/grub.cfg", check=True)
    config = (home / "grub/grub.cfg").read_text()
    assert "--set=esppart uuid-1\n" in config
    assert re.findall(r"root=UUID=(\S+)", config) == ["${part_a_uuid}", "${part_b_uuid}"]

    banner = r"\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  ferrow\] === Tovak Installer started ===\n"
    assert re.match(banner, machine.log)
    assert 'release=3 components=["korvend", "tolvi", "vozida"]\n' in machine.log
    assert re.search(r"engine\]   stderr: \S+ records in\n    \S+ records out", machine.log)


FAILURES = {
    "no image": (
        lambda m: m.remove(IMAGE),
        "Locating rootfs image: tovak-rootfs.img.xz not found on any mounted media",
    ),
    "small disk": (
        lambda m: m.set_size(30 * GIB - 1),
        "Partitioning disk: Disk /dev/sda is only 29 GB — too small."
        " Installation requires at least 30 GB.",
    ),
    "failing command": (
        lambda m: m.sandbox.command("sgdisk", stderr="busy\n", code=2),
        "Partitioning disk: sgdisk failed (exit exit status: 2): busy",
    ),
    "no device nodes": (
        lambda m: [m.remove("/dev/sda4"), m.remove("/dev/sda5")],
        'did not appear after 15s; missing: ["/dev/sda4", "/dev/sda5"]',
    ),
    "killed command": (
        lambda m: m.sandbox.command("mkfs.vfat", script="kill -9 $$"),
        "mkfs.vfat failed (exit signal: 9 (SIGKILL)): ",
    ),
    "cut image": (
        lambda m: m.sandbox.write(IMAGE, lzma.compress(ROOTFS)[:200_000]),
        f"Writing rootfs to disk: Pipeline failed: xz: {IMAGE}: Unexpected end of input",
    ),
    "full slot": (
        lambda m: m.sandbox.command("dd", script='[ "$2" = bs=4M ] || exit 0', stderr="full", code=1),
        "Writing rootfs to disk: Pipeline failed: full",
    ),
    "no uuid": (lambda m: m.sandbox.command("blkid"), "Could not read UUID from /dev/sda2"),
    "bundle digest": (
        lambda m: m.sandbox.write(f"{BUNDLE}.sha256", "00"),
        "appliance-core bundle SHA mismatch: expected=00 actual=",
    ),
    "program digest": (
        lambda m: m.write_bundle(components={"korvend": {"sha256": "00"}}),
        f"binary 'korvend' SHA mismatch: expected=00 actual={sha256(b'korvend')}",
    ),
    "manifest": (
        lambda m: m.write_bundle(release="3"),
        f"parse manifest {SCRATCH}/core/manifest.json: ",
    ),
    "seed digest": (
        lambda m: m.sandbox.write(f"{MEDIUM}/seed/b.release.tar", "changed"),
        f"seed archive SHA mismatch for {MEDIUM}/seed/b.release.tar: expected={sha256(b'b')}",
    ),
    "no key": (
        lambda m: m.remove(f"{MEDIUM}/seed/trusted.pub"),
        f"trusted.pub not found alongside seed archives in {MEDIUM}/seed",
    ),
    "no efi modules": (
        Machine.use_uefi,
        "GRUB target modules missing: /usr/lib/grub/x86_64-efi (target x86_64-efi)",
    ),
}


@pytest.mark.parametrize("fault", FAILURES)
def test_an_unattended_failure_is_named_and_parks(machine, fault):
    damage, message = FAILURES[fault]
    damage(machine)
    ferrow = machine.start()
    ferrow.wait_for_output(PARKED)
    assert message in ferrow.output
    assert ferrow.running
    assert "poweroff" not in machine.commands
    if fault == "small disk":
        assert machine.commands == ["blockdev --getsize64 /dev/sda"]
    if fault == "seed digest":
        assert not any(machine.sandbox.path("/mnt/c/seeds").iterdir())


def test_an_unattended_run_needs_its_device(sandbox):
    ran = sandbox.run(program_path("ferrow"), "ignored", "--auto-install", "sdz")
    assert ran.returncode == 1
    assert "auto-install: device /dev/sdz does not exist\n" in ran.stderr


def test_an_unattended_stub_run_reads_only_its_own_flags(sandbox):
    sandbox.command("poweroff")
    argv = ["--Stub", "-stub", "extra", "--auto-install", "/dev/sdz", "--stub", "--auto-install"]
    ran = sandbox.run(program_path("ferrow"), *argv)
    assert ran.returncode == 0
    lines = ran.stderr.splitlines()
    assert len(lines) == 2 * 11 + 1
    assert lines[:3] == [
        ">>> Detecting firmware", "<<< Detecting firmware", ">>> Locating rootfs image"
    ]
    assert lines[-2:] == ["<<< Syncing and cleaning up", "install finished — powering off"]
    assert sandbox.calls == []
    log = sandbox.path("/tmp/ferrow.log").read_text()
    assert "] Auto-install mode requested for /dev/sdz\n" in log
    assert "] Running in STUB mode (no real disk operations)\n" in log
    assert "ferrow::stub] Stub install finished\n" in log


def test_a_failed_disk_listing_hides_the_list_until_it_is_read_again(sandbox, terminal):
    listing = {"blockdevices": [{"name": "sdb", "size": "40G", "type": "disk", "model": "Disk"}]}
    sandbox.command("lsblk", json.dumps(listing))
    screen = terminal(program_path("ferrow"), size=(80, 24))
    screen.wait_for("sdb", "40 GB")

    sandbox.command("lsblk", stderr="no sysfs\n", code=32)
    screen.press("r")
    screen.wait_for("lsblk failed: no sysfs")
    screen.wait_until_gone("sdb")  # The screen may be read part of the way through a frame.
    screen.press("Enter")
    sandbox.command("lsblk", json.dumps(listing))
    screen.press("r")
    assert "Confirm Installation" not in screen.wait_for("sdb", "40 GB")
    screen.press("q")
    assert screen.wait() == 0
    assert {call[0] for call in sandbox.calls} == {"lsblk"}
    log = sandbox.path("/tmp/ferrow.log").read_text()
    assert "Disk discovery failed: lsblk failed: no sysfs\n" in log


def test_retry_unmounts_the_failed_attempt_first(machine, sandbox, terminal):
    listing = {"blockdevices": [{"name": "sda", "size": 30 * GIB, "type": "disk", "model": "Disk"}]}
    sandbox.command("lsblk", json.dumps(listing), script='case "$4" in *POINTS) exit 1; esac')
    sandbox.command("grub-install", stderr="no room", code=1)
    screen = terminal(program_path("ferrow"))
    screen.wait_for("sda", "30 GB", "Data Loss Warning")
    screen.press("Enter", "Enter")
    screen.wait_for("Failed during: Installing GRUB bootloader", "(exit exit status: 1): no room")

    first_attempt = len(machine.commands)
    sandbox.command("grub-install")
    screen.press("r")
    screen.wait_for("Installation Complete")
    mounts = ["/mnt/c/data", "/mnt/c/logs", "/mnt/c/.lv_bulk", "/mnt/efi", "/mnt/c"]
    unmounting = [f"umount {mount}" for mount in mounts] + ["vgchange -an"]
    assert machine.commands[first_attempt + 2 :][:6] == unmounting

    screen.press("Enter")
    assert screen.wait() == 0
    assert machine.commands[-3:] == ["rc-service modloop stop", "umount /.modloop", "reboot"]


def test_the_stub_runs_no_command(sandbox, terminal):
    for name in [*QUIET_TOOLS, "lsblk"]:
        sandbox.command(name)
    screen = terminal(program_path("ferrow"), "--stub", size=(160, 64), console="/dev/tty1")
    screen.wait_for("+---", "QEMU HARDDISK")
    screen.press("Enter", "Enter")
    screen.wait_for("+ Detecting firmware")
    screen.resize(1, 1)
    screen.resize(80, 24)
    screen.wait_for("Installation Complete")
    screen.press("Enter")
    assert screen.wait() == 0
    assert sandbox.calls == []
    assert sandbox.path("/tmp/ferrow.log").read_text().endswith("skipping reboot, exiting.\n")


@pytest.mark.parametrize("ending", ["C-c", "Escape", signal.SIGTERM])
def test_the_terminal_is_given_back(terminal, ending):
    screen = terminal(program_path("ferrow"), "--stub", "--auto-install")
    screen.wait_for("Storage Selection")
    if ending == signal.SIGTERM:
        screen.signal(ending)
    else:
        screen.press(ending)
    assert screen.wait() == (-ending if ending == signal.SIGTERM else 0)
    assert screen.state("alternate_on") == "0"


# An old serial terminal reads an indexed or 24-bit colour code by code: "38;5;8" would make its
# text blink (5) and vanish (8). It gets the sixteen colours in their own codes.
@pytest.mark.parametrize("term", ["vt220", "vt100"])
def test_a_basic_terminal_gets_only_codes_it_knows(sandbox, terminal, term):
    screen = terminal(program_path("ferrow"), "--stub", env={"TERM": term}, record=True)
    screen.wait_for("Storage Selection", "QEMU HARDDISK")
    screen.press("Enter")
    screen.wait_for("Confirm Installation")
    screen.press("Enter")
    screen.wait_for("Installation Complete")
    screen.press("Enter")
    assert screen.wait() == 0

    renditions = named_renditions(screen.recorded())
    assert not renditions & {5, 6, 8, 38, 48}
    assert {36, 40, 46, 90, 97, 100, 104} <= renditions

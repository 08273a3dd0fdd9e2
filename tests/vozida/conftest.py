import pytest

from harness import Vozida

HARMLESS = """rc-service rc-update hostname reboot poweroff sync hwclock loadkmap tune2fs grub-editenv
vgs pvs lvs sgdisk parted pvresize pvcreate vgextend lvextend resize2fs""".split()


@pytest.fixture
def machine(sandbox):
    """The real vozida, not yet started, on a machine that runs from slot A.

    A device is a file, and mounting it copies the folder of its name plus ".d".
    """
    for name in HARMLESS:
        sandbox.command(name)
    sandbox.command("chpasswd", script="cat > /run/chpasswd.in")
    sandbox.command("mount", script='[ $# = 0 ] || cp -a "$3.d/." "$4" || exit')
    sandbox.command("umount", script='for dir; do :; done; find "$dir" -mindepth 1 -delete')
    sandbox.command(
        "blkid",
        script='case "$*" in *TOVAK_A*|"-U uuid-a") echo /dev/slot_a;; *TOVAK_B*) echo /dev/slot_b;;'
        " *) echo new-uuid;; esac",
    )
    sandbox.write("/run/cmdline", "quiet root=UUID=uuid-a ro\n")
    sandbox.run("/bin/mount", "--bind", "/run/cmdline", "/proc/cmdline", check=True)
    sandbox.write("/etc/tovak/os-image.json", '{"build_id": "one"}')
    sandbox.write("/dev/slot_b", "old image")
    sandbox.write("/dev/slot_b.d/etc/tovak/os-image.json", '{"version": "2", "build_id": "two"}')
    sandbox.tmpfs("/opt/tovak", "/var/log", "/home")
    vozida = Vozida(sandbox, stub=False)
    for account in ("tovak-admin", "snmp"):
        sandbox.run("useradd", "--create-home", "--user-group", account, check=True)
    return vozida

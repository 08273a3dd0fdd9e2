#!/bin/bash
# Process 1 of a sandbox: builds its file system, says "ready", and reaps orphans until its
# standard input ends.
#
# Usage: [PROGRAMS=DIR] sandbox_init.sh SHARED_DIR READ_ONLY_DIR...
set -eu
shared=$1
shift

# The root is a copy-on-write view of the host's, so that no stray write can reach the host.
layers=$shared/.layers
root=$layers/root
mkdir "$layers"
mount -t tmpfs layers "$layers"
mkdir "$layers/upper" "$layers/work" "$root"
mount -t overlay root -o "nodev,lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" "$root"

for dir in /tmp /run /dev; do mount -t tmpfs -o nodev,mode=1777 tmpfs "$root$dir"; done
chmod 755 "$root/run" "$root/dev"
for dir in "$@"; do mount --mkdir --bind -o ro "$dir" "$root$dir"; done
mount --mkdir --bind "$shared" "$root$shared"

# The programs of PROGRAMS again, one by one in a folder that every user may enter, as an appliance
# keeps them: a checkout may lie in a folder that only its owner can enter.
if [[ -n ${PROGRAMS-} ]]; then
  open=$root/usr/lib/tovak-test/bin
  mount --mkdir=755 -t tmpfs -o nodev,mode=755 programs "$open"
  for program in "$PROGRAMS"/*; do
    [[ -f $program ]] || continue
    touch "$open/${program##*/}"
    mount --bind -o ro "$program" "$open/${program##*/}"
  done
fi

# No disks, no hardware clock, no consoles: only devices that harm nothing, and new nodes are dead.
for device in null zero full random urandom tty; do
  touch "$root/dev/$device"
  mount --bind "/dev/$device" "$root/dev/$device"
done
mount --mkdir -t devpts -o newinstance,ptmxmode=666 devpts "$root/dev/pts"
mkdir -m 1777 "$root/dev/shm"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
ln -s fd/0 "$root/dev/stdin"
ln -s fd/1 "$root/dev/stdout"
ln -s fd/2 "$root/dev/stderr"

# Of the kernel's knobs only the network's are the sandbox's own.
mount -t sysfs -o ro sysfs "$root/sys"
mount -t proc proc "$root/proc"
mount --bind "$root/proc/sys/net" "$root/proc/sys/net"
mount --rbind "$root/proc/sys" "$root/proc/sys"
mount -o remount,bind,ro "$root/proc/sys"
if [[ -e $root/proc/sysrq-trigger ]]; then mount --bind /dev/null "$root/proc/sysrq-trigger"; fi

rm -f "$root/etc/hosts" "$root/etc/resolv.conf"
printf '127.0.0.1 localhost %s\n::1 localhost\n' "$HOSTNAME" > "$root/etc/hosts"
echo 'nameserver 127.0.0.1' > "$root/etc/resolv.conf"
ip link set lo up

cd "$root"
pivot_root . .
umount --lazy .
cd /

echo ready
while read -r _; do :; done

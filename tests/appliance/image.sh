#!/usr/bin/env bash
# tests/appliance/image.sh DEB OUT
# A cabinet's disk: Debian 12 made by mmdebstrap (systemd, the kernel, the packages DEB
# depends on, a user jukebox with a demo library in ~/Music), cached under
# $ORVEX_APPLIANCE_CACHE (default /var/cache/orvex-appliance) by its package list and this
# script, so only the first run on a machine pays for it. Each run then gets a copy in OUT
# (OUT/disk.raw, OUT/vmlinuz, OUT/initrd.img) with DEB installed afresh by apt, the unit
# orvex-jukebox@jukebox enabled, and OUT/newer.deb (DEB with a higher version) beside it
# at /var/tmp/orvex-newer.deb for the upgrade check.
set -euo pipefail
deb=$(readlink -f "$1")
out=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${ORVEX_APPLIANCE_CACHE:-/var/cache/orvex-appliance}
[ "$(id -u)" -eq 0 ] || { echo "image.sh: needs root (mmdebstrap, a loop mount)" >&2; exit 77; }

# The package's dependencies by name (the first of each choice), and what the checks use.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep .)
packages=$(printf '%s\n' $depends systemd systemd-sysv udev linux-image-amd64 \
  initramfs-tools qemu-guest-agent procps kbd libdrm2 libsystemd0 | sort -u)
key=$( (echo bookworm; echo "$packages"; sed -n '/^# base:begin/,/^# base:end/p' "$0"
  cat "$root/scripts/make-demo-library") | sha256sum | cut -c1-16)
base=$cache/$key
mkdir -p "$cache" "$out"

# base:begin (what the cached image is made of: a change here makes a new one)
if [ ! -e "$base/disk.raw" ]; then
  echo "image: building $base (packages: $(echo $packages))"
  rm -rf "$base.tmp" && mkdir -p "$base.tmp"
  tree=$base.tmp/tree
  mmdebstrap --quiet --variant=apt --include="$(echo $packages | tr ' ' ,)" \
    --customize-hook='chroot "$1" useradd -m -s /bin/bash -G audio,video,input jukebox' \
    --customize-hook='echo cabinet >"$1/etc/hostname"' \
    --customize-hook='echo "/dev/vda / ext4 defaults 0 1" >"$1/etc/fstab"' \
    --customize-hook='chroot "$1" passwd -d root' \
    --customize-hook='mkdir -p "$1/var/log/journal"' \
    bookworm "$tree" /etc/apt/sources.list.d/debian.sources
  "$root/scripts/make-demo-library" "$tree/home/jukebox/Music" 20 >/dev/null
  chroot "$tree" chown -R jukebox:jukebox /home/jukebox
  cp -L "$tree/vmlinuz" "$base.tmp/vmlinuz"
  cp -L "$tree/initrd.img" "$base.tmp/initrd.img"
  truncate -s 3G "$base.tmp/disk.raw"
  mkfs.ext4 -q -F -L cabinet -d "$tree" "$base.tmp/disk.raw"
  rm -rf "$tree"
  rm -rf "$base" && mv "$base.tmp" "$base"
fi
# base:end

cp --sparse=always "$base/disk.raw" "$out/disk.raw"
cp "$base/vmlinuz" "$base/initrd.img" "$out/"

# The newer build: the same files under a higher version.
version=$(dpkg-deb -f "$deb" Version)
rm -rf "$out/newer" && dpkg-deb -R "$deb" "$out/newer"
sed -i "s/^Version: .*/Version: $version+1/" "$out/newer/DEBIAN/control"
dpkg-deb -b "$out/newer" "$out/newer.deb" >/dev/null && rm -rf "$out/newer"

mnt=$out/mnt
mkdir -p "$mnt"
mount -o loop "$out/disk.raw" "$mnt"
trap 'umount -R "$mnt" 2>/dev/null || true' EXIT
mount --bind /proc "$mnt/proc" && mount --bind /dev "$mnt/dev" && mount --bind /dev/pts "$mnt/dev/pts"
cp "$deb" "$mnt/var/tmp/orvex.deb"
cp "$out/newer.deb" "$mnt/var/tmp/orvex-newer.deb"
chroot "$mnt" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  /var/tmp/orvex.deb >"$out/apt.log" 2>&1 || { cat "$out/apt.log"; exit 1; }
chroot "$mnt" systemctl enable orvex-jukebox@jukebox >/dev/null 2>&1
umount -R "$mnt"
trap - EXIT
echo "image: $out/disk.raw from $base with $(basename "$deb")"

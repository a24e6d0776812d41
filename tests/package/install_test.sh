#!/usr/bin/env bash
# The Debian package as a cabinet owner gets it: lintian finds no error, apt installs it,
# the units pass systemd-analyze, the installed jukebox started from a folder of its own
# shows a library and plays a song chosen with key presses, zerl-play plays a file, an
# owner's effect settings outlast an upgrade, and purging it leaves nothing behind. As
# root it goes into this machine (which must not have it already) and is purged again;
# otherwise into a scratch root.
# install_test.sh PACKAGE_BUILD_DIR SOURCE_DIR
set -euo pipefail
# dpkg needs the system's programs, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
build=$1
source=$2
debs=("$build"/orvex-jukebox_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one package in $build"; exit 1; }
deb=$(readlink -f "${debs[0]}")
work=$(mktemp -d)
apt_get=(apt-get -y -q -o DPkg::Lock::Timeout=600)
installed=""
cleanup() {
  if [ -n "$installed" ]; then DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" purge orvex-jukebox >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "-- lintian"
status=0
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
[ $status -eq 0 ] || { echo "lintian reports errors"; exit 1; }

# Everything it depends on comes from the archive, as on a machine with nothing installed.
if compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  echo "-- apt resolves it on an empty machine"
  : >"$work/empty-status"
  apt-get -s -q -o Dir::State::status="$work/empty-status" install --no-install-recommends "$deb" \
    >"$work/simulated.txt" 2>&1 || { cat "$work/simulated.txt"; exit 1; }
  grep -q '^Inst orvex-jukebox ' "$work/simulated.txt" || { cat "$work/simulated.txt"; exit 1; }
else
  echo "-- no package lists (apt-get update): dependencies not resolved from the archive"
fi

if [ "$(id -u)" -eq 0 ]; then
  # One package test at a time on a machine: another one's package is not ours to remove.
  exec 9>/run/lock/orvex-jukebox-package-test
  flock -w 900 9 || { echo "another package test holds the machine"; exit 1; }
  if dpkg-query -W -f='${Status}' orvex-jukebox 2>/dev/null | grep -q installed; then
    echo "orvex-jukebox is already installed here; the test would replace it (apt purge orvex-jukebox first)"; exit 1
  fi
  echo "-- apt install $deb"
  installed=yes
  DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install --no-install-recommends "$deb" >"$work/apt.txt" 2>&1 ||
    { cat "$work/apt.txt"; exit 1; }
  root=""
  unit_path=""
else
  echo "-- not root: unpacked into a scratch root"
  root=$work/root
  dpkg-deb -x "$deb" "$root"
  # The units as found in the scratch root, their programs there too.
  unit_path=$work/units
  mkdir "$unit_path"
  for unit in "$root"/usr/lib/systemd/system/*.service; do
    sed "s|^ExecStart=/usr/|ExecStart=$root/usr/|" "$unit" >"$unit_path/${unit##*/}"
  done
fi
echo "-- systemd-analyze verify"
verify=$(cd "$work" && env ${unit_path:+SYSTEMD_UNIT_PATH=$unit_path:} \
  systemd-analyze verify orvex-jukebox@jukebox.service orvex-jukebox-failed@jukebox.service 2>&1) ||
  { echo "$verify"; exit 1; }
[ -z "$verify" ] || { echo "$verify"; exit 1; }

# The unit restarts the jukebox within 5 s whatever ends it, and gives up on a loop.
unit=$root/usr/lib/systemd/system/orvex-jukebox@.service
grep -qx 'Restart=always' "$unit" || { echo "the unit does not always restart"; exit 1; }
delay=$(sed -n 's/^RestartSec=//p' "$unit")
# In seconds, or a time span such as 300ms.
seconds=$(awk -v d="$delay" 'BEGIN {
  if (d ~ /^[0-9.]+ms$/) { sub(/ms$/, "", d); print d / 1000 }
  else if (d ~ /^[0-9.]+s?$/) { sub(/s$/, "", d); print d + 0 }
  else print -1 }')
awk -v s="$seconds" 'BEGIN { exit !(s >= 0 && s <= 5) }' || { echo "restart delay '$delay'"; exit 1; }
grep -q '^StartLimitBurst=' "$unit" && grep -q '^OnFailure=' "$unit" || { echo "no start limit"; exit 1; }

# The unit's own command line, started from a folder that is not the build tree.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
echo "-- $exec_start, started from $work/elsewhere"
mkdir "$work/elsewhere"
"$source/tests/jukebox/x_server_test.sh" "$work/elsewhere" "$source" "$root$exec_start"

echo "-- the installed zerl-play, which finds its plug-ins by itself"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 0.5 sine 440
(cd "$work/elsewhere" && ZERL_OUTPUT="wav:$work/played.wav" ZERL_OUTPUT_FAST=1 \
  "$root/usr/bin/zerl-play" "$work/tone.wav")
seconds=$(sox --i -D "$work/played.wav")
awk -v s="$seconds" 'BEGIN { exit !(s > 0.49 && s < 0.51) }' || { echo "zerl-play played $seconds s"; exit 1; }

[ -n "$installed" ] || { echo "package unpacked and run"; exit 0; }

echo "-- the package's files are as shipped, and it left none of its own"
dpkg --verify orvex-jukebox || { echo "installed files changed"; exit 1; }
dpkg -L orvex-jukebox | sort >"$work/files.txt"
find /usr/lib/orvex /usr/share/orvex /usr/share/doc/orvex-jukebox | sort | comm -13 "$work/files.txt" - >"$work/extra.txt"
[ ! -s "$work/extra.txt" ] || { echo "files the package does not own:"; cat "$work/extra.txt"; exit 1; }

echo "-- the effect settings are an owner's: kept in /etc across an upgrade"
dpkg-query -W -f='${Conffiles}\n' orvex-jukebox | grep -q '^ /etc/orvex/zerl.conf ' ||
  { echo "/etc/orvex/zerl.conf is not a conffile"; exit 1; }
[ "$(readlink -f /usr/lib/orvex/addons/zerl.conf)" = /etc/orvex/zerl.conf ] ||
  { echo "addons/zerl.conf does not lead to /etc/orvex/zerl.conf"; exit 1; }
echo "effect 22 # the owner's" >>/etc/orvex/zerl.conf
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/dpkg.txt" 2>&1 </dev/null || { cat "$work/dpkg.txt"; exit 1; }
grep -qx "effect 22 # the owner's" /etc/orvex/zerl.conf || { echo "the owner's zerl.conf was replaced"; exit 1; }

echo "-- enabled for a user, then purged"
systemctl enable orvex-jukebox@jukebox.service 2>/dev/null
DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" purge orvex-jukebox >"$work/apt.txt" 2>&1 ||
  { cat "$work/apt.txt"; exit 1; }
installed=""
! dpkg-query -W orvex-jukebox >/dev/null 2>&1 || { echo "the package is still known to dpkg"; exit 1; }
left=$(while read -r path; do
  if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then echo "$path"; fi
done <"$work/files.txt")
left+=$(find /usr/lib/orvex /usr/share/orvex /usr/share/doc/orvex-jukebox /etc/orvex /etc/systemd/system \
  -name 'orvex*' 2>/dev/null || true)
[ -z "$left" ] || { echo "left behind:"; echo "$left"; exit 1; }
echo "package installed, played, purged without leftovers"

#!/usr/bin/env bash
# tests/appliance/full_disk_test.sh BUILD_DIR
# The jukebox on an X server with its cache folder on a full disk (a 1 MB tmpfs, filled):
# each way of presenting starts and keeps running. Mesa's shader cache, mapped from that
# disk, ended the program with SIGBUS where OpenGL was loaded. Needs root for the mount
# (77, skipped, otherwise) and runs under run_under_xvfb.sh.
set -uo pipefail
build=$(readlink -f "$1")
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to mount a small tmpfs"; exit 77; }
root=$(mktemp -d)
full=$root/cache
mkdir -p "$full" "$root/run" "$root/drive/Music/01 - Artist - Album"
: >"$root/drive/Music/01 - Artist - Album/01 - Song.mp3"
for part in addons "digital-7 (mono).ttf" skin5.bmp; do ln -s "$build/$part" "$root/run/$part"; done
mount -t tmpfs -o size=1m tmpfs "$full" || { echo "skipped: cannot mount a tmpfs"; exit 77; }
trap 'umount "$full"; rm -rf "$root"' EXIT
dd if=/dev/zero of="$full/fill" bs=4k 2>/dev/null
failed=0
for present in "" renderer surface; do
  (cd "$root/run" && HOME=$root XDG_CACHE_HOME=$full ORVEX_DRIVE_C=$root/drive ZERL_OUTPUT=null \
    ORVEX_PRESENT=$present timeout 6 "$build/OrvexJukebox" 2>"$root/said" >/dev/null)
  status=$?
  if [ $status -ne 124 ]; then
    echo "FAIL ORVEX_PRESENT=$present: ended with status $status on a full disk:"; cat "$root/said"
    failed=1
  else
    echo "ok   ORVEX_PRESENT=$present: running after 6 s; $(grep -h 'presenting\|shader' "$root/said" | tr '\n' ' ')"
  fi
done
exit $failed

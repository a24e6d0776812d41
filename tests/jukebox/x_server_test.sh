#!/usr/bin/env bash
# The jukebox as a person uses it: on a real X server, full-screen, songs chosen with real
# key presses on the numeric pad, the host writing what would be heard to a WAV file.
# x_server_test.sh FOLDER SOURCE_DIR [PROGRAM]: starts PROGRAM (./OrvexJukebox) in
# FOLDER, with a home of its own whose Music folder holds a small library; the run may
# write nothing into that home. Exit 77 (skipped) without Xvfb or xdotool.
set -euo pipefail
folder=$1
source=$2
program=${3:-./OrvexJukebox}
for tool in Xvfb xdotool import sox lame; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT; echo "work: $work"
"$source/scripts/make-demo-library" "$work/home/Music" 2 >/dev/null
find "$work/home" | sort >"$work/home-before.txt"
# on_x.sh COMMAND...: runs COMMAND on a screen of its own, at a display number drawn far
# above those other tests' servers take (the lowest free ones): a server of theirs going
# away as ours starts at its number removes our socket with its own, and the jukebox then
# finds no X server. A server that did not start, or that no client reaches, is replaced;
# it is gone before on_x.sh ends.
cat >"$work/on_x.sh" <<'EOS'
#!/usr/bin/env bash
server=
stop_server() { [ -z "$server" ] || { kill $server 2>/dev/null; wait $server 2>/dev/null; }; server=; }
trap stop_server EXIT
trap 'exit 143' TERM
for attempt in 1 2 3 4 5; do
  export DISPLAY=":$((1000 + RANDOM % 30000))"
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null &
  server=$!
  for _ in $(seq 240); do
    kill -0 $server 2>/dev/null || break
    xdotool getdisplaygeometry >/dev/null 2>&1 && break 2
    sleep 0.25
  done
  echo "on_x.sh: no X server at $DISPLAY (attempt $attempt)" >&2
  stop_server
done
[ -n "$server" ] || exit 1
"$@"
EOS
chmod +x "$work/on_x.sh"
# played WAV STDERR: the session's jukebox wrote sound, or what it said is shown.
played() { [ -s "$1" ] || { echo "the jukebox played nothing; it said:"; cat "$2"; exit 1; }; }
# The sessions wait for events, not for guessed times, with deadlines for a loaded machine.
# heard_at_least WAV SECONDS: until the host's WAV (float stereo, a 58-byte header) holds
# that much; the checks afterwards say what was missing.
cat >"$work/wait.sh" <<'EOS'
heard_at_least() {
  for i in $(seq 450); do
    awk -v b="$(stat -c %s "$1" 2>/dev/null || echo 0)" -v s="$2" \
      'BEGIN { exit !((b - 58) / 8 / 44100 >= s) }' && return 0
    sleep 0.1
  done
  return 0
}
# ended PID: waits for the jukebox to end, its status that of the session. Under a long
# loaded run the shell may have given its number to a later process and forgotten it
# (127, "not a child of this shell"): it had ended then.
ended() {
  local status=0
  wait "$1" 2>/dev/null || status=$?
  [ "$status" = 0 ] || [ "$status" = 127 ] || return "$status"
}
# start_jukebox PROGRAM STDERR SEARCH...: the jukebox started with its stderr kept, its
# process in $jukebox, once xdotool search SEARCH finds its window (or its box).
start_jukebox() {
  local program=$1 errors=$2; shift 2
  "$program" 2>"$errors" &
  jukebox=$!
  for _ in $(seq 150); do
    xdotool search "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
}
# press KEY...: xdotool fails with BadWindow when the window with the focus goes (a box
# closing) as it starts; nothing was typed then, so it tries again.
press() {
  xdotool key "$@" 2>/dev/null || { sleep 0.3; xdotool key "$@"; }
}
EOS

cat >"$work/session.sh" <<EOS
set -eu
. "$work/wait.sh"
cd "$folder"
start_jukebox "$program" "$work/stderr.txt" --name Orvex-Jukebox
sleep 1
press KP_0 KP_5 KP_1 KP_2
sleep 0.5
import -window root "$work/playing.png"
heard_at_least "$work/heard.wav" 1.95
sleep 1
press Escape
ended \$jukebox
EOS
# C:\MUSIC\ is the Music folder of the home; no settings or caches from the caller's.
env -u ORVEX_DRIVE_C -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME="$work/home" \
  ZERL_OUTPUT="wav:$work/heard.wav" SDL_AUDIODRIVER=dummy \
  timeout 180 "$work/on_x.sh" bash "$work/session.sh" \
  || { echo "the first session ended with $?; the jukebox said:"; cat "$work/stderr.txt"; exit 1; }
played "$work/heard.wav" "$work/stderr.txt"

# Song 12 of album 5 (two seconds long) is what was heard.
seconds=$(sox --i -D "$work/heard.wav")
echo "heard $seconds s"
awk -v s="$seconds" 'BEGIN { exit !(s > 1.9 && s < 2.1) }' || { echo "expected 2 s of sound"; exit 1; }
rms=$(sox "$work/heard.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
awk -v r="$rms" 'BEGIN { exit !(r > 0.05) }' || { echo "the song was silent (RMS $rms)"; exit 1; }
# The screen shows the cards over the skin, scaled to fit: the cream background of the
# first card at (200, 700) of the picture.
pixel=$(convert "$work/playing.png" -crop 1x1+250+907 -format '%[hex:p]' info:)
[ "${pixel:0:6}" = "F7F1C8" ] || { echo "card background is $pixel"; exit 1; }
find "$work/home" | sort | diff "$work/home-before.txt" - || { echo "the jukebox wrote into the home"; exit 1; }
echo "jukebox played song 0512 on a real X server"

# Left alone with a damaged cover on the screen: its box waits for a key while the three
# songs queued before it play one after the other; keypad Enter closes it, Escape closes
# the next without ending the jukebox, each damaged file brings its box once, and the keys
# typed right after a box are the jukebox's. Album 3's box comes at start-up.
for album in "$work"/home/Music/0[345]_*; do
  echo "not a picture" >"$album/cover.jpg"
done
cat >"$work/unattended.sh" <<EOS
set -eu
. "$work/wait.sh"
cd "$folder"
start_jukebox "$program" "$work/stderr2.txt" --onlyvisible --name 'cover.jpg\$'
sleep 0.5
press KP_Enter
sleep 0.3
press KP_0 KP_1 KP_0 KP_1 KP_0 KP_1 KP_0 KP_2 KP_0 KP_1 KP_0 KP_3
sleep 3
press KP_Add
heard_at_least "$work/unattended.wav" 5.95
sleep 0.5
import -window root "$work/unattended.png"
if xdotool search --onlyvisible --name 'cover.jpg\$' >/dev/null 2>&1; then touch "$work/box-stayed"; fi
press KP_Enter
sleep 1
press Escape
sleep 0.3
if kill -0 \$jukebox 2>/dev/null; then touch "$work/still-running"; fi
press KP_0 KP_1 KP_0 KP_4
heard_at_least "$work/unattended.wav" 7.95
sleep 1
press Escape
ended \$jukebox
EOS
env -u ORVEX_DRIVE_C -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME="$work/home" \
  ZERL_OUTPUT="wav:$work/unattended.wav" SDL_AUDIODRIVER=dummy \
  timeout 180 "$work/on_x.sh" bash "$work/unattended.sh" \
  || { echo "the unattended session ended with $?; the jukebox said:"; cat "$work/stderr2.txt"; exit 1; }
played "$work/unattended.wav" "$work/stderr2.txt"
seconds=$(sox --i -D "$work/unattended.wav")
echo "heard $seconds s under the box and after it"
awk -v s="$seconds" 'BEGIN { exit !(s > 7.9 && s < 8.1) }' || { echo "expected four songs, 8 s"; exit 1; }
[ -e "$work/box-stayed" ] || { echo "the damaged cover's box was not on the screen"; exit 1; }
boxes=$(grep -c 'message box "C:.*cover.jpg"' "$work/stderr2.txt" || true)
[ "$boxes" = 3 ] || { echo "expected one box for each damaged cover, saw $boxes"; exit 1; }
[ -e "$work/still-running" ] || { echo "the Escape that closed a box ended the jukebox"; exit 1; }
echo "three songs played under a damaged cover's box; the closing keys went no further"
echo "and the keys typed at once after it were the jukebox's"

# Background music does not wait for the start-up box: album 3's box stays on the screen,
# nobody types, and random songs play under it once the quiet has lasted a second.
mkdir -p "$work/config/orvex"
echo "attract_after = 1" >"$work/config/orvex/orvex.conf"
cat >"$work/background.sh" <<EOS
set -eu
. "$work/wait.sh"
cd "$folder"
start_jukebox "$program" "$work/stderr3.txt" --onlyvisible --name 'cover.jpg\$'
heard_at_least "$work/background.wav" 1.6
if xdotool search --onlyvisible --name 'cover.jpg\$' >/dev/null 2>&1; then touch "$work/box-stayed3"; fi
press Escape
sleep 0.3
press Escape
ended \$jukebox
EOS
env -u ORVEX_DRIVE_C -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME="$work/home" \
  XDG_CONFIG_HOME="$work/config" ZERL_OUTPUT="wav:$work/background.wav" SDL_AUDIODRIVER=dummy \
  timeout 120 "$work/on_x.sh" bash "$work/background.sh" \
  || { echo "the background session ended with $?; the jukebox said:"; cat "$work/stderr3.txt"; exit 1; }
played "$work/background.wav" "$work/stderr3.txt"
seconds=$(sox --i -D "$work/background.wav")
echo "heard $seconds s of background music under the start-up box"
[ -e "$work/box-stayed3" ] || { echo "the start-up box was not on the screen"; exit 1; }
awk -v s="$seconds" 'BEGIN { exit !(s > 1.5) }' || { echo "no background music under the box"; exit 1; }
echo "background music played under the start-up box"

# A bar's evening, as customers and staff use it: a coin a song, no song twice, one song
# waiting at most, 9999 and the volume keys the staff's alone (the key switch types F9),
# the schedule's volume heard now, the names from the tags, and the report counting what
# played.
"$source/scripts/make-demo-library" "$work/bar/Music" 8 >/dev/null
mkdir -p "$work/bar/config/orvex"
cat >"$work/bar/config/orvex/orvex.conf" <<EOC
credits = 1
coin_key = C
staff_key = F9
stop_code = staff
volume_keys = staff
no_duplicates = on
max_waiting = 1
volume = -6
schedule = $(date -d '-1 min' +%H:%M)-$(date -d '+20 min' +%H:%M) volume -16
play_log = $work/bar/plays.tsv
names = tags
EOC
cat >"$work/bar.sh" <<EOS
set -eu
. "$work/wait.sh"
cd "$folder"
start_jukebox "$program" "$work/stderr4.txt" --name Orvex-Jukebox
sleep 1
press c KP_0 KP_1 KP_0 KP_1
heard_at_least "$work/bar.wav" 0.3
press c KP_0 KP_1 KP_0 KP_1   # playing: refused, the credit kept
press KP_0 KP_1 KP_0 KP_2     # waits
press c KP_0 KP_1 KP_0 KP_3   # past the limit: refused
sleep 0.3
import -window root "$work/full.png"
press KP_9 KP_9 KP_9 KP_9 KP_Multiply KP_Multiply
sleep 1
press F9
sleep 0.3
import -window root "$work/staff.png"
press KP_9 KP_9 KP_9 KP_1     # skips to 0102
heard_at_least "$work/bar.wav" 4
press KP_9 KP_9 KP_9 KP_9     # stops
press F9
sleep 0.5
press Escape
ended \$jukebox
EOS
env -u ORVEX_DRIVE_C -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME="$work/bar" \
  XDG_CONFIG_HOME="$work/bar/config" XDG_STATE_HOME="$work/bar/state" \
  ZERL_OUTPUT="wav:$work/bar.wav" SDL_AUDIODRIVER=dummy \
  timeout 120 "$work/on_x.sh" bash "$work/bar.sh" \
  || { echo "the bar session ended with $?; the jukebox said:"; cat "$work/stderr4.txt"; exit 1; }
played "$work/bar.wav" "$work/stderr4.txt"
# Tags are read through the module beside the program.
! grep "songs' tags" "$work/stderr4.txt" || { echo "the tags could not be read"; exit 1; }
cut -f2,7,8 "$work/bar/plays.tsv" | tr '\t' ' ' >"$work/bar-played.txt"
printf '0101 stopped paid\n0102 stopped paid\n' | diff - "$work/bar-played.txt" \
  || { echo "expected 0101 then 0102, both paid, both stopped by staff"; exit 1; }
grep -q '^credits 1$' "$work/bar/state/orvex/state" \
  || { echo "the refused codes took credits"; cat "$work/bar/state/orvex/state"; exit 1; }
# The song as the host plays it alone, against what was heard: 16 dB down throughout,
# the customer's volume keys changed nothing.
first=$(ls "$work"/bar/Music/01_*/01*.mp3)
# zerl-play lies beside the program, in the build tree as installed.
player=$(cd "$folder" && cd "$(dirname "$program")" && pwd)/zerl-play
ZERL_OUTPUT="wav:$work/bar-alone.wav" ZERL_OUTPUT_FAST=1 "$player" "$first" 2>/dev/null
played=$(head -1 "$work/bar/plays.tsv" | cut -f6)
rms() { sox "$1" -n trim 0.3 "=$(( played > 2 ? played - 1 : 1 ))" stat 2>&1 | awk '/RMS +amp/ { print $3 }'; }
awk -v h="$(rms "$work/bar.wav")" -v a="$(rms "$work/bar-alone.wav")" \
  'BEGIN { d = 20 * log(h / a) / log(10); print "heard at " d " dB"; exit !(d > -16.5 && d < -15.5) }' \
  || { echo "the schedule's -16 dB was not what was heard"; exit 1; }
cyan=$(convert "$work/staff.png" -crop 200x30+60+215 -fill black +opaque '#00FFFF' -format '%[fx:mean>0]' info:)
[ "$cyan" = 1 ] || { echo "staff mode is not shown in the strip"; exit 1; }
today=$(date +%Y-%m-%d)
(cd "$folder" && HOME="$work/bar" XDG_CONFIG_HOME="$work/bar/config" "$program" --report) >"$work/report.csv"
grep -qx "today,$today,$today,2,0,0,2" "$work/report.csv" \
  || { echo "the report does not count what played:"; cat "$work/report.csv"; exit 1; }
echo "staff and customers: refused codes took no credit, 9999 and the volume keys were staff's,"
echo "the schedule's volume was heard, and the report counted what played"

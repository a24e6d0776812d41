#!/usr/bin/env bash
# zerl-play as a person uses it from a shell: options and exit statuses, why a file does
# not play, effects from the command line, the plug-ins found beside the program,
# signals, and on a terminal (a pty made by script) the status line, the keys and the
# terminal mode put back on every way out.
# zerl_play_test.sh BUILD_DIR TEST_PLUGIN_DIR; exit 77 (skipped) without sox or script.
set -euo pipefail
build=$(cd "$1" && pwd)
test_plugins=$(cd "$2" && pwd)
play=$build/zerl-play
for tool in sox script; do
  command -v "$tool" >/dev/null || { echo "no $tool: skipped"; exit 77; }
done
# script runs its command through $SHELL: a shell that Ctrl-\ ends (sh) would take the
# session down with the program.
export SHELL
SHELL=$(command -v bash)
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT; echo "work: $work"
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
# run EXPECTED_STATUS COMMAND...: runs with stdout and stderr kept in out.txt, err.txt.
run() {
  local expected=$1 status=0; shift
  timeout 30 "$@" >out.txt 2>err.txt || status=$?
  [ "$status" = "$expected" ] || { cat err.txt; fail "$* gave $status, expected $expected"; }
}
seconds() { sox --i -D "$1"; }
near() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !(a - b < d && b - a < d) }'; }
# Waits are for an event, with a deadline for a loaded machine: a late start is no fault.
# heard_at_least SECONDS: waits until heard.wav (float stereo, a 58-byte header) holds more.
heard_at_least() {
  for _ in $(seq 300); do
    awk -v b="$(stat -c %s heard.wav 2>/dev/null || echo 0)" -v s="$1" \
      'BEGIN { exit !((b - 58) / 8 / 44100 > s) }' && return 0
    sleep 0.1
  done
  fail "heard.wav never held $1 s"
}
# has_open PID FILE: waits until process PID has FILE open.
has_open() {
  for _ in $(seq 300); do
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "$2" && return 0
    sleep 0.1
  done
  fail "$2 was never opened"
}
# A signal ends the program within 0.7 s; a hang (the library's 5 s) still shows.
signal_ms=3000

sox -n -r 44100 -c 2 -b 16 one.wav synth 1 sine 440 sine 660 vol 0.4
sox -n -r 48000 -c 2 -b 16 two.wav synth 2 sine 330 vol 0.4
sox -n -r 44100 -c 2 -b 16 three.wav synth 3 sine 550 vol 0.4
sox -n -r 44100 -c 2 -b 16 long.wav synth 30 sine 220 vol 0.4
export SDL_AUDIODRIVER=dummy
fast=(env "ZERL_OUTPUT=wav:$work/heard.wav" ZERL_OUTPUT_FAST=1)

# Options: help on stdout, usage errors on stderr with status 2.
run 0 "$play" --help
grep -q '^usage: zerl-play' out.txt && [ ! -s err.txt ] || fail "--help"
run 0 "$play" -h
grep -q -- '--effect' out.txt || fail "-h"
run 0 "$play" --version
grep -q '^zerl-play .*[0-9]' out.txt || fail "--version"
for bad in "--bogus one.wav" "-x one.wav" "" "-e" "-e notanumber one.wav" "-e 22:level one.wav"; do
  # shellcheck disable=SC2086
  run 2 "$play" $bad
  grep -q '^usage: zerl-play' err.txt && [ ! -s out.txt ] || fail "'$bad' gave no usage on stderr"
done
run 2 "${fast[@]}" "$play" -e 9999 one.wav
grep -q 'effect 9999' err.txt || fail "an effect nobody offers is not named"
# "--" ends the options: a file may start with a dash.
cp one.wav ./-q.wav
run 0 "${fast[@]}" "$play" -- -q.wav
near "$(seconds heard.wav)" 1 0.01 || fail "-- then -q.wav"
# Options may follow the files.
run 0 "${fast[@]}" "$play" one.wav -q
[ ! -s out.txt ] || fail "stdout is not a terminal but has $(cat -A out.txt)"

# A file that cannot be played says why; the others still play.
mkfifo pipe.mp3
mkdir folder.wav
echo "plain text" >notes.txt
touch locked.wav && chmod 000 locked.wav
run 1 "${fast[@]}" "$play" missing.mp3 pipe.mp3 folder.wav notes.txt locked.wav two.wav
grep -q 'missing.mp3: No such file or directory' err.txt || fail "missing file: $(cat err.txt)"
grep -q 'pipe.mp3: not a regular file' err.txt || fail "FIFO: $(cat err.txt)"
grep -q 'folder.wav: Is a directory' err.txt || fail "folder: $(cat err.txt)"
grep -q 'notes.txt: no decoder for this format' err.txt || fail "text: $(cat err.txt)"
if [ "$(id -u)" != 0 ]; then
  grep -q 'locked.wav: Permission denied' err.txt || fail "unreadable: $(cat err.txt)"
fi
near "$(seconds heard.wav)" 2 0.01 || fail "the playable file did not play whole"

# -e ID:level=N means what the zerl.conf line "effect ID level=N" means.
mkdir conf-addons
ln -s "$build"/addons/*.so conf-addons/
echo "effect 22 level=5" >conf-addons/zerl.conf
run 0 "${fast[@]}" "$play" --addons conf-addons one.wav
mv heard.wav by-conf.wav
run 0 "${fast[@]}" "$play" -e 22:level=5 one.wav
mv heard.wav by-option.wav
run 0 "${fast[@]}" "$play" one.wav
cmp -s by-conf.wav by-option.wav || fail "-e 22:level=5 differs from the zerl.conf line"
! cmp -s heard.wav by-option.wav || fail "-e 22:level=5 changed nothing"
# Repeated, in order: a swap and a swap again is no swap.
run 0 "${fast[@]}" "$play" one.wav
mv heard.wav plain.wav
run 0 "${fast[@]}" "$play" -e 2 one.wav
! cmp -s heard.wav plain.wav || fail "-e 2 changed nothing"
run 0 "${fast[@]}" "$play" -e 2 -e 2 one.wav
cmp -s heard.wav plain.wav || fail "-e 2 -e 2 is not the identity"

# The plug-ins beside the program: an installed layout, then none at all.
mkdir -p prefix/bin prefix/lib/orvex lone elsewhere
cp "$play" prefix/bin/
ln -s "$build/addons" prefix/lib/orvex/addons
cp "$play" lone/
(cd elsewhere && run 0 "${fast[@]}" ../prefix/bin/zerl-play ../one.wav)
near "$(seconds heard.wav)" 1 0.01 || fail "installed layout"
(cd elsewhere && run 1 "${fast[@]}" ../lone/zerl-play ../one.wav)
grep -q -- '--addons' elsewhere/err.txt || fail "no hint at --addons: $(cat elsewhere/err.txt)"
grep -q 'one.wav: no decoder for this format' elsewhere/err.txt || fail "lone: $(cat elsewhere/err.txt)"

# Signals end it at once, with the output closed: its WAV is whole up to that moment.
for signal in INT:130 TERM:143; do
  rm -f heard.wav
  ZERL_OUTPUT=wav:$work/heard.wav "$play" long.wav 2>err.txt &
  pid=$!
  heard_at_least 0.6
  kill -"${signal%:*}" $pid
  start=$(date +%s%N)
  status=0
  wait $pid || status=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$status" = "${signal#*:}" ] || fail "SIG${signal%:*} gave $status"
  [ "$took" -lt $signal_ms ] || fail "SIG${signal%:*} took $took ms"
  heard=$(seconds heard.wav)
  awk -v s="$heard" 'BEGIN { exit !(s > 0.5 && s < 3) }' || fail "after SIG${signal%:*}: $heard s"
done
# Also while a decoder hangs in its open, which the library gives 5 s.
mkdir hang-addons
cp "$test_plugins/zhang.so" hang-addons/
# zhang: "HANG", rate, channels, mode (1: hang in open), frames, then a file holding it.
{ printf 'HANG'; printf '\x44\xac\0\0\x01\0\0\0\x01\0\0\0\0\0\0\0'; printf '%s' "$work/hold"; } >x.hang
touch hold
"$play" --addons hang-addons x.hang 2>err.txt &
pid=$!
has_open $pid x.hang
sleep 0.3
kill -INT $pid
start=$(date +%s%N)
status=0
wait $pid || status=$?
took=$(( ($(date +%s%N) - start) / 1000000 ))
rm hold
[ "$status" = 130 ] || fail "SIGINT during a hung open gave $status"
[ "$took" -lt $signal_ms ] || fail "SIGINT during a hung open took $took ms"
# A plug-in that never returns from zinstance holds up zerl_init; a signal still ends it.
mkdir stuck-addons
cp "$test_plugins/zbad5.so" stuck-addons/
"$play" --addons stuck-addons one.wav 2>err.txt &
pid=$!
for _ in $(seq 300); do grep -q zbad5 /proc/$pid/maps 2>/dev/null && break; sleep 0.1; done
kill -TERM $pid
for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -KILL $pid; fail "SIGTERM during zerl_init did not end it"; }
status=0
wait $pid || status=$?
[ "$status" = 143 ] || fail "SIGTERM during zerl_init gave $status"
# Through the SDL device as well.
"$play" long.wav 2>err.txt &
pid=$!
for _ in $(seq 300); do
  cat /proc/$pid/task/*/comm 2>/dev/null | grep -q '^SDLAudio' && break
  sleep 0.1
done
kill -TERM $pid
status=0
wait $pid || status=$?
[ "$status" = 143 ] || fail "SIGTERM with the SDL device gave $status"

# -w FILE writes what the library's own WAV output holds, sizes and all; -w - streams it
# into a pipe, the header's length unknown (0xFFFFFFFF), the data as it is made: a reader
# that leaves early is a write that fails, said with status 1, as a full disk is.
run 0 "${fast[@]}" "$play" one.wav two.wav
run 0 "$play" -w written.wav one.wav two.wav
cmp -s heard.wav written.wav || fail "-w FILE differs from the library's WAV output"
"$play" -w - one.wav two.wav 2>err.txt | cat >streamed.wav
[ "$(od -An -tx4 -j4 -N4 streamed.wav | tr -d ' ')" = ffffffff ] || fail "-w - gave a length"
cmp -s <(tail -c +59 heard.wav) <(tail -c +59 streamed.wav) || fail "-w - streamed other samples"
"$play" -w - one.wav two.wav 2>err.txt | sox -t wav - -n stat 2>stat.txt
grep -q 'Length (seconds): *3.000000' stat.txt || fail "sox read from -w -: $(cat stat.txt)"
status=0
"$play" -w - long.wav 2>err.txt | { head -c 100000 >/dev/null; sleep 1; } || status=$?
[ "$status" = 1 ] && grep -q 'writing standard output: Broken pipe' err.txt \
  || fail "a reader that left gave $status: $(cat err.txt)"
# The library's own WAV output streams into a pipe too, and says why a write failed.
ZERL_OUTPUT=wav:/dev/stdout ZERL_OUTPUT_FAST=1 "$play" one.wav 2>err.txt | sox -t wav - -n stat 2>stat.txt
grep -q 'Length (seconds): *1.000000' stat.txt || fail "ZERL_OUTPUT=wav:/dev/stdout: $(cat stat.txt)"
run 0 env ZERL_OUTPUT=wav:/dev/full ZERL_OUTPUT_FAST=1 "$play" one.wav
grep -q 'writing the WAV output failed: No space left on device' err.txt || fail "$(cat err.txt)"
run 1 "$play" -w /dev/full one.wav two.wav
grep -q 'writing /dev/full: No space left on device' err.txt || fail "full disk: $(cat err.txt)"
run 1 "$play" -w no-such-folder/x.wav one.wav
grep -q 'no-such-folder/x.wav: No such file or directory' err.txt || fail "-w into nowhere"
# An MP3 from lame, as mpg123 decodes it (gapless, float): the same samples to the bit.
if command -v lame >/dev/null && command -v mpg123 >/dev/null; then
  lame --quiet -b 128 three.wav three.mp3
  mpg123 -q -e f32 -w by-mpg123.wav three.mp3
  "$play" -w - three.mp3 2>err.txt | sox -t wav - -t f32 ours.f32 2>/dev/null
  sox by-mpg123.wav -t f32 theirs.f32
  cmp -s ours.f32 theirs.f32 || fail "-w - of an MP3 differs from mpg123 -e f32 -w"
  # Standard input, as cat x.mp3 | mpg123 - takes it.
  cat three.mp3 | "$play" -w - - 2>err.txt | sox -t wav - -t f32 piped.f32 2>/dev/null
  cmp -s piped.f32 theirs.f32 || fail "an MP3 on standard input: $(cat err.txt)"
fi
cat one.wav | run 0 "$play" -w from-stdin.wav -
cmp -s <(tail -c +59 from-stdin.wav) <(tail -c +59 "$work/heard.wav" | head -c $((44100 * 8))) \
  || fail "a WAV on standard input"
run 1 "$play" -w x.wav - </dev/null
grep -q -- '-: no decoder for this format' err.txt || fail "empty standard input: $(cat err.txt)"

# Playlists: -@ LIST and .m3u files, with comments, CRLF and a byte-order mark; a relative
# name is the list's folder's. -z plays them in a random order.
mkdir -p lists/sub
cp one.wav two.wav lists/sub/
printf '\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,One\r\nsub/one.wav\r\n\r\n%s\r\n' "$work/three.wav" >lists/mix.m3u
printf 'sub/two.wav\n' >lists/two.txt
(cd elsewhere && run 0 "$play" -w ../listed.wav ../lists/mix.m3u -@ ../lists/two.txt)
near "$(seconds listed.wav)" 6 0.01 || fail "playlists played $(seconds listed.wav) s"
printf 'one.wav\nthree.wav\n' | run 0 "$play" -w listed.wav -@ -
near "$(seconds listed.wav)" 4 0.01 || fail "-@ - played $(seconds listed.wav) s"
run 1 "$play" -w listed.wav -@ missing.txt one.wav
grep -q 'missing.txt: No such file or directory' err.txt || fail "a missing list: $(cat err.txt)"
near "$(seconds listed.wav)" 1 0.01 || fail "the file after a missing list"
orders=$(for _ in $(seq 8); do "$play" -z -w x.wav a.wav b.wav c.wav d.wav 2>&1 | cut -c12-16 | tr -d '\n'; echo; done | sort -u)
[ "$(echo "$orders" | wc -l)" -gt 1 ] || fail "-z always gave $orders"
for order in $orders; do
  [ "$(echo "$order" | fold -w5 | sort | tr -d '\n')" = "a.wavb.wavc.wavd.wav" ] || fail "-z lost or doubled: $order"
done

# No sound device ends it at once with the reason, in one line, as mpg123 does; -w
# needs none.
run 1 env SDL_AUDIODRIVER=alsa AUDIODEV=hw:99 "$play" two.wav three.wav
[ "$(wc -l <err.txt)" = 1 ] && grep -q 'no sound device (.*)' err.txt || fail "no device: $(cat err.txt)"
run 0 env SDL_AUDIODRIVER=alsa AUDIODEV=hw:99 "$play" -w played.wav two.wav
near "$(seconds played.wav)" 2 0.01 || fail "-w without a sound device"

# On a terminal: keys, the status line, and the mode put back. on_terminal DELAY:KEYS...
# FILE... feeds the pty each key after its delay ("_" is a space, <right> and <left> the
# arrows, <quit> Ctrl-\\); the session records stty before and after, on a terminal
# $cols wide.
cols=80
on_terminal() {
  local feed=$1; shift
  cat >session.sh <<EOS
stty cols $cols
stty -g >"$work/before.txt"
ZERL_OUTPUT=wav:$work/heard.wav "$play" $* 2>"$work/err.txt"
echo "status \$?" >"$work/status.txt"
stty -g >"$work/after.txt"
EOS
  rm -f screen.txt status.txt before.txt after.txt
  # The keys are timed from the first status line (at 10 columns the time alone), when the
  # keys are read; the feed stays open until the session has ended, so that script never
  # sees the end of its input first.
  (for _ in $(seq 300); do grep -qsE '[0-9]:[0-9]{2}' screen.txt && break; sleep 0.1; done
   for step in $feed; do
     sleep "${step%%:*}"
     printf '%s' "${step#*:}" | sed 's/_/ /g; s/<right>/\x1b[C/g; s/<left>/\x1bOD/g; s/<quit>/\x1c/g'
   done
   for _ in $(seq 600); do [ -s after.txt ] && break; sleep 0.1; done
  ) | timeout 60 script -qfec "bash $work/session.sh" /dev/null >screen.txt || true
  [ -s status.txt ] || fail "the session of $* did not end: $(cat -A screen.txt err.txt)"
  cmp -s before.txt after.txt || fail "terminal mode not restored after: $*"
}
on_terminal "1:n" long.wav two.wav
grep -q 'status 0' status.txt || fail "n: $(cat status.txt)"
heard=$(seconds heard.wav)
awk -v s="$heard" 'BEGIN { exit !(s > 2.5 && s < 12) }' || fail "n did not skip to the next file ($heard s)"
grep -q 'two.wav  0:02 / 0:02' screen.txt || fail "no status line: $(cat -A screen.txt)"
updates=$(tr -cd '\r' <screen.txt | wc -c)
[ "$updates" -le 45 ] || fail "$updates status updates in about 4 s"

on_terminal "0.5:_ 1.5:_" three.wav
grep -q '\[paused\]' screen.txt || fail "space did not pause: $(cat -A screen.txt)"
near "$(seconds heard.wav)" 3 0.05 || fail "pausing lost or added sound"

on_terminal "1:q" long.wav one.wav
grep -q 'status 0' status.txt || fail "q: $(cat status.txt)"
awk -v s="$(seconds heard.wav)" 'BEGIN { exit !(s < 12) }' || fail "q did not quit"

# The arrows seek 10 s (in either of the terminal's cursor modes), + and - set the volume
# in 2 dB steps, and the status line says so.
on_terminal "1:<right> 1:<left><left><right> 1:q" long.wav
grep -q 'long.wav  0:1[1-4] / 0:30' screen.txt || fail "right arrow: $(cat -A screen.txt)"
awk -v s="$(seconds heard.wav)" 'BEGIN { exit !(s > 2 && s < 6) }' || fail "seeking played $(seconds heard.wav) s"
on_terminal "0.5:--- 1:q" long.wav
grep -q 'long.wav  0:01 / 0:30  -6 dB' screen.txt || fail "no -6 dB: $(cat -A screen.txt)"
peak=$(sox heard.wav -n trim "$(awk -v s="$(seconds heard.wav)" 'BEGIN { print s - 0.3 }')" stat 2>&1 \
  | awk '/Maximum amplitude/ { print $3 }')
near "$peak" 0.2 0.01 || fail "-6 dB gave a peak of $peak"
on_terminal "0.5:+++++ 0.5:q" one.wav
grep -q '+6 dB' screen.txt && ! grep -q '+8 dB' screen.txt || fail "the volume passed +6 dB"

# Ctrl-\ ends it as Ctrl-C does, the terminal put back (on_terminal checks the mode).
on_terminal "1:<quit>" long.wav
grep -q 'status 131' status.txt || fail "Ctrl-\\: $(cat status.txt)"

# The status line never wider than the terminal, in display columns: a CJK character takes
# two, and at 10 columns the time alone is left.
widest() {
  tr '\r' '\n' <screen.txt | sed 's/\x1b\[K//g' | /usr/bin/python3 -c '
import sys, unicodedata
print(max(sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line.rstrip("\n"))
          for line in sys.stdin))'
}
cp long.wav "日本語の歌のタイトルはとても長いです.wav"
cols=30 on_terminal "1:q" "日本語の歌のタイトルはとても長いです.wav"
[ "$(widest)" -le 29 ] || fail "$(widest) columns on a terminal of 30: $(cat -A screen.txt)"
grep -q '\.\.\..*長いです.wav  0:01 / 0:30' screen.txt || fail "the CJK name: $(cat screen.txt)"
cols=10 on_terminal "1.5:q" long.wav
[ "$(widest)" -le 9 ] || fail "$(widest) columns on a terminal of 10: $(cat -A screen.txt)"
grep -q '^0:01' <(tr '\r' '\n' <screen.txt) || fail "at 10 columns: $(cat -A screen.txt)"

# What the library says while the status line is shown starts a line of its own: a read
# that hangs after 0.5 s is given up after 5 s.
{ printf 'HANG'; printf '\x44\xac\0\0\x01\0\0\0\x02\0\0\0\x22\x56\0\0'; printf '%s' "$work/hold"; } >y.hang
touch hold
timeout 30 script -qfec "$play --addons $work/hang-addons y.hang" /dev/null >screen.txt </dev/null || true
rm hold
tr '\r' '\n' <screen.txt | grep -q $'^\e\\[Kzerl: y.hang: .*not answered' \
  || fail "the library's message ran on from the status line: $(cat -A screen.txt)"

# A signal while the keys are read still leaves the terminal as it was.
cat >session.sh <<EOS
stty -g >"$work/before.txt"
"$play" -q long.wav 2>"$work/err.txt" </dev/tty &
sleep 1
kill -TERM \$!
wait \$!
echo "status \$?" >"$work/status.txt"
stty -g >"$work/after.txt"
EOS
timeout 30 script -qfec "bash $work/session.sh" /dev/null >screen.txt </dev/null || true
grep -q 'status 143' status.txt || fail "SIGTERM on a terminal: $(cat status.txt)"
cmp -s before.txt after.txt || fail "terminal mode not restored after SIGTERM"
! grep -q ' / ' screen.txt || fail "-q still shows a status line"
echo "zerl-play passed"

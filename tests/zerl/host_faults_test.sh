#!/usr/bin/env bash
# zerl-play as a person runs it: a file whose decoder hangs, a FIFO where a song should
# be, the end of the last song reaching the sound card, and Ctrl-C or a kill ending it.
# zerl_play_test.sh ZERL_PLAY TEST_PLUGIN_DIR; exit 77 (skipped) without python3.
set -euo pipefail
play=$1
plugins=$2
command -v python3 >/dev/null || { echo "no python3: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/addons"
cp "$plugins/zraw.so" "$plugins/zhang.so" "$work/addons/"
fail() { echo "FAIL: $*"; exit 1; }
# device_open PID: waits until SDL's audio thread runs in PID, with a deadline for a
# loaded machine.
device_open() {
  for _ in $(seq 300); do
    cat /proc/"$1"/task/*/comm 2>/dev/null | grep -q '^SDLAudio' && return 0
    sleep 0.1
  done
  fail "the sound device was never opened"
}

# zraw: "ZRAW", rate, channels (int32), then float samples; zhang: "HANG", rate,
# channels, mode (2: hang in read), frames before the hang, then a file holding the hang.
python3 - "$work" <<'PY'
import math, struct, sys
work = sys.argv[1]
def raw(name, seconds, rate=44100):
    n = int(seconds * rate)
    samples = [0.5 * math.sin(2 * math.pi * 440 * i / rate) for i in range(n)]
    with open(f"{work}/{name}", "wb") as f:
        f.write(b"ZRAW" + struct.pack("<ii", rate, 1) + struct.pack(f"<{n}f", *samples))
raw("next.zraw", 0.5)
raw("long.zraw", 20)
with open(f"{work}/x.hang", "wb") as f:
    f.write(b"HANG" + struct.pack("<iiii", 44100, 1, 2, 4410) + f"{work}/hold".encode())
PY
touch "$work/hold"

# A hung decoder is given up after 5 s; the next file plays and the program ends by itself.
start=$(date +%s)
status=0
ZERL_OUTPUT="wav:$work/heard.wav" ZERL_OUTPUT_FAST=1 timeout 30 \
  "$play" --addons "$work/addons" "$work/x.hang" "$work/next.zraw" >/dev/null 2>"$work/err" || status=$?
took=$(( $(date +%s) - start ))
echo "hung decoder: exit $status after $took s"
[ "$status" -ne 124 ] || fail "zerl-play hung on a decoder that stops answering"
[ "$status" -lt 128 ] || fail "zerl-play died (status $status)"
[ "$status" -eq 1 ] || fail "a file given up mid-song ended with status $status, not 1"
grep -q "has not answered" "$work/err" || fail "nothing said about the hung decoder"
frames=$(( ($(stat -c %s "$work/heard.wav") - 58) / 8 ))
[ "$frames" -eq $((4410 + 22050)) ] || fail "heard $frames frames, expected the hung file's 4410 and the next 22050"
rm "$work/hold"

# A FIFO named like a song, and one in the place of the settings file, block nothing.
mkfifo "$work/x.mp3" "$work/addons/zerl.conf"
status=0
ZERL_OUTPUT=null ZERL_OUTPUT_FAST=1 timeout 10 \
  "$play" --addons "$work/addons" "$work/x.mp3" "$work/next.zraw" >/dev/null 2>"$work/err" || status=$?
echo "FIFO: exit $status"
[ "$status" -ne 124 ] || fail "zerl-play blocked on a FIFO"
[ "$status" -ne 0 ] || fail "a FIFO was taken for a song"
grep -q "zerl.conf" "$work/err" || fail "nothing said about the FIFO zerl.conf"
rm "$work/x.mp3" "$work/addons/zerl.conf"

# The whole last song reaches the sound card (SDL's disk driver writes what it plays).
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/card.raw" timeout 20 \
  "$play" --addons "$work/addons" "$work/next.zraw" >/dev/null 2>&1
sounding=$(python3 - "$work/card.raw" <<'PY'
import array, sys
a = array.array("f")
a.frombytes(open(sys.argv[1], "rb").read())
loud = [i for i in range(0, len(a), 2) if abs(a[i]) > 1e-3]
print((loud[-1] - loud[0]) // 2 + 1 if loud else 0)
PY
)
echo "played out: $sounding of 22050 frames"
[ "$sounding" -ge 22040 ] || fail "the end of the song was cut off"

# SIGINT and SIGTERM end it at once (in well under 3 s on a loaded machine, of a 20 s
# song): the library keeps no handler that swallows them.
set -m
for signal in INT TERM; do
  SDL_AUDIODRIVER=dummy "$play" --addons "$work/addons" "$work/long.zraw" >/dev/null 2>&1 &
  pid=$!
  device_open "$pid"
  sleep 0.3
  start=$(date +%s%N)
  kill -s "$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "SIG$signal: exit $status after $ms ms"
  [ "$ms" -lt 3000 ] || fail "SIG$signal took $ms ms"
  [ "$status" -eq $([ $signal = INT ] && echo 130 || echo 143) ] || fail "SIG$signal gave exit $status"
done
echo "zerl-play passed"

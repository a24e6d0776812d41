#!/usr/bin/env bash
# make_seeds.sh DIR wav|au|aiff: small files from sox in every encoding the decoder
# takes (and a few it refuses), as the fuzzer's seed corpus.
set -euo pipefail
dir=$1 kind=$2
mkdir -p "$dir"
signal=(synth 0.01 sine 300-3000 whitenoise)
make() {  # name, sox output options...
  local name=$1; shift
  sox -R -n -r 8000 -c 2 "$@" "$dir/$name.$kind" "${signal[@]}" 2>/dev/null
}
case $kind in
  wav)
    for b in 8 16 24 32; do make "s$b" -b "$b"; done
    make f32 -e floating-point -b 32
    make f64 -e floating-point -b 64
    make ulaw -e u-law
    make alaw -e a-law
    make adpcm -e ima-adpcm ;;
  au)
    make ulaw -e u-law
    make alaw -e a-law
    make s8 -e signed-integer -b 8
    make s16 -e signed-integer -b 16
    make s24 -e signed-integer -b 24 ;;
  aiff)
    for b in 8 16 24 32; do make "s$b" -b "$b"; done
    make comment -b 16 --comment "a comment chunk" ;;
esac

#!/usr/bin/env bash
# make_codec_seeds.sh DIR flac|vorbis|opus|m4a: small files from the reference encoders,
# a few settings each, as the fuzzer's seed corpus.
set -euo pipefail
dir=$1 kind=$2
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for layout in "-r 44100 -c 2 -b 16" "-r 48000 -c 1 -b 24"; do
  name=$(echo "$layout" | tr -d ' -')
  sox -R -n $layout "$work/$name.wav" synth 0.05 sine 300-3000 whitenoise gain -6
  case $kind in
    flac) flac -s -f "$work/$name.wav" -o "$dir/$name.flac" 2>/dev/null ;;
    vorbis) oggenc -Q -q 0 "$work/$name.wav" -o "$dir/$name.ogg" 2>/dev/null ;;
    opus) opusenc --quiet --bitrate 24 "$work/$name.wav" "$dir/$name.opus" ;;
    m4a)
      ffmpeg -v error -y -i "$work/$name.wav" -c:a aac -b:a 64k "$dir/$name-aac.m4a"
      ffmpeg -v error -y -i "$work/$name.wav" -c:a alac "$dir/$name-alac.m4a" ;;
  esac
done

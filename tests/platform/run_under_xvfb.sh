#!/usr/bin/env bash
# Runs a program on its own Xvfb screen; 77 (skipped) when the X tools are missing.
# Servers started at the same time by other test runs can race for a display number:
# such a failed start is tried again from another number.
set -uo pipefail
for tool in xvfb-run import convert xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
unset ORVEX_PLATFORM ORVEX_WINDOWED
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2 3; do
  xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24" "$@" 2> >(tee "$errors" >&2)
  status=$?
  wait
  grep -q "Xvfb failed to start" "$errors" || exit $status
  echo "Xvfb did not start (attempt $attempt), trying another display"
done
exit $status

#!/usr/bin/env bash
# Runs a program on its own Xvfb screen; 77 (skipped) when the X tools are missing.
set -euo pipefail
for tool in xvfb-run import convert xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
unset ORVEX_PLATFORM ORVEX_WINDOWED
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"

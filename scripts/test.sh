#!/usr/bin/env bash
# Runs every test: under a private X server (Xvfb) and session bus, so windowed tests work anywhere.
set -euo pipefail
cd "$(dirname "$0")/../build"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"

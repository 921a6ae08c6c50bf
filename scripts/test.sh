#!/usr/bin/env bash
# Runs every test: under a private X server (Xvfb) and session bus, so windowed tests work anywhere. The bus
# has the tests' own configuration: it starts none of the services the machine has installed.
set -euo pipefail
cd "$(dirname "$0")/../build"
exec dbus-run-session --config-file="$PWD/tests/bus/session.conf" -- \
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"

#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quillo need, when any is missing.
# Non-interactive; a quick no-op when everything is present; fails loudly when it cannot install.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config
  # libraries
  libglib2.0-dev libgtkmm-3.0-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libwnck-3-dev
  libxss-dev libxext-dev libatspi2.0-dev at-spi2-core nlohmann-json3-dev libsimdjson-dev libsoup-3.0-dev libsodium-dev libarchive-dev
  # the X server's record of each window's process, for the running applications the session list names
  libxres-dev
  # tests
  libgtest-dev libgmock-dev xvfb xauth openbox xcompmgr dbus dbus-x11 procps libxtst-dev
  # a second compositor, one that draws shadows, for the pet window's looks
  picom
  # real panels for the status item: a StatusNotifierItem host, an XEmbed tray, and clicks and keys
  xfce4-panel tint2 xdotool
  # the icon theme the settings window names its symbols from, and its SVG loader
  adwaita-icon-theme librsvg2-common
  # installing the desktop entry and pack file type
  shared-mime-info desktop-file-utils
)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO=(sudo); else
    echo "setup: these packages are missing and I am not root (and there is no sudo): ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
if ! "${SUDO[@]}" apt-get update -q; then
  echo "setup: apt-get update failed" >&2
  exit 1
fi
if ! "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "setup: could not install ${missing[*]}" >&2
  exit 1
fi
echo "setup: done"

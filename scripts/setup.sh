#!/usr/bin/env bash
# Installs what building, running and testing need, on Debian 12: with
# apt-get directly as root, through sudo otherwise. Nothing else needs root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libglib2.0-dev
  libvterm-dev
  libgtest-dev googletest
  clang libclang-rt-dev clang-format
  ffmpeg mkvtoolnix liba52-0.7.4-dev
  libavformat-dev libavcodec-dev libavutil-dev
  xvfb xauth xdotool x11-utils imagemagick openbox
  python3 python3-pil python3-dbus python3-gi dbus-daemon
  desktop-file-utils appstream xdg-utils
  file dpkg-dev lintian
  time
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "setup: missing ${missing[*]}; run this as root, or install sudo" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

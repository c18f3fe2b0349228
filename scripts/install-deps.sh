#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, when missing.
# Uses sudo when not root. Safe to run again: installed packages are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-tools-dev libqt6uitools6 libqt6opengl6-dev libgl-dev
  libgtest-dev
  fonts-liberation
  libsystemd-dev systemd libmodbus-dev libmosquitto-dev mosquitto
  clang libclang-rt-14-dev openssl iproute2 dpkg-dev file lintian
  qt6-httpserver-dev qt6-websockets-dev zlib1g-dev chromium python3-prometheus-client
)
# The web face's page takes uPlot, and its browser test playwright-core, from the npm registry.
# A machine whose node comes from elsewhere (it provides npm itself) keeps it: Debian's npm
# would conflict with it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
[ "${1:-}" = "--with-display" ] && packages+=(xvfb xauth)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null

#!/usr/bin/env bash
# Builds the two Debian packages from this checkout: a Release build with Debian's own
# hardening flags (dpkg-buildflags, hardening=+all), then cpack. Installs the build
# dependencies first where they are missing. The packages land in build-deb/:
#   kestrion-server_VERSION_ARCH.deb         the server, the service, client, simulator
#   kestrion-server-window_VERSION_ARCH.deb  the window
# Usage: scripts/build-packages.sh [BUILD-DIRECTORY]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-deb}
scripts/install-deps.sh

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrion-server kestrion-server-window \
  kestrion-sim kestrion-client kestrion-icons kestrion-package-docs
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/*.deb

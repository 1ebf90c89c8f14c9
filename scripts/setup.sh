#!/usr/bin/env bash
# Sets up a Debian 12 machine for the client: installs the Debian packages that
# the build and the tests need, when missing (with sudo apt-get unless root),
# then configures build/ (or $BUILD_DIR), passing its arguments on to cmake.
# Building is left to run.sh (the client only), test.sh and sanitize.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # the client
  cmake g++ make pkg-config
  qtbase5-dev qtbase5-dev-tools
  libhidapi-dev
  zlib1g-dev
  # the tests, the stand-in reader and the benchmark
  libgtest-dev libgmock-dev googletest
  libfuse3-dev fuse3
  nettle-dev
  # the fuzz tests
  clang libclang-rt-14-dev
  # the test that starts the real window on a virtual X server
  xvfb xauth x11-utils imagemagick libx11-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"

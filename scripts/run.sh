#!/usr/bin/env bash
# Starts the client. Sets up the machine and builds first when the client is
# missing or older than any of its sources.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Start the client from a desktop session, or run it under xvfb-run." >&2
  exit 1
fi
client="$BUILD_DIR/app/palvicore-client"
if [ ! -x "$client" ] ||
  [ -n "$(find CMakeLists.txt app ui device crypto cartridge jobs platform resources \
    -newer "$client" -print -quit)" ]; then
  scripts/setup.sh
  touch "$client" # current now, even where a changed file changed nothing in it
fi
exec "$client" "$@"

#!/usr/bin/env bash
# Sets up a Debian machine, builds, and starts the client.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Start the client from a desktop session, or run it under xvfb-run." >&2
  exit 1
fi
exec "$BUILD_DIR/app/palvicore-client" "$@"

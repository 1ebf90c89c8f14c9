#!/usr/bin/env bash
# Starts the client. CMake first brings the client, and only what it needs, up
# to date (with nothing to rebuild that takes well under a second). The machine
# is set up and the build folder configured only when the folder is missing or
# cannot be used.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build}"

# Qt's X11 platform is the one the set-up installs; on a Wayland desktop the
# client runs through XWayland, which sets DISPLAY.
if [ -z "${DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
No X display found (DISPLAY is unset). Start the client from a desktop session
(X11, or Wayland with XWayland), or on a virtual X server: xvfb-run comes with
the Debian package xvfb, which the set-up also installs.
  sudo apt-get install xvfb
  xvfb-run -a scripts/run.sh
MSG
  exit 1
fi

build_client() {
  cmake --build "$BUILD_DIR" --target palvicore-client \
    --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}

# Never configured, or the first configure failed: no build system yet.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] ||
  { [ ! -f "$BUILD_DIR/Makefile" ] && [ ! -f "$BUILD_DIR/build.ninja" ]; }; then
  scripts/setup.sh
fi
if ! build_client; then
  # A compile error ends the start here. A configure that fails (a package
  # the sources now need is missing, say) gets the set-up once more.
  if cmake -S . -B "$BUILD_DIR" >/dev/null 2>&1; then
    exit 1
  fi
  echo "CMake's configure step failed: setting the machine up again." >&2
  scripts/setup.sh
  build_client
fi
exec "$BUILD_DIR/app/palvicore-client" "$@"

#!/usr/bin/env bash
# Starts the client. CMake first brings the client, and only what it needs, up
# to date (with nothing to rebuild, Ninja takes some 50 ms). The machine is set
# up and the build folder configured only when the folder has no Ninja build
# yet or cannot be used.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build}"

no_display() {
  echo "No X display found ($1)." >&2
  if [ "$wayland_passed_over" = 1 ]; then
    echo "Wayland in QT_QPA_PLATFORM is passed over: the client runs on X." >&2
  fi
  cat >&2 <<MSG
Start the client from a desktop session (X11, or Wayland with XWayland), or on
a virtual X server: xvfb-run comes with the Debian package xvfb, which the
set-up also installs.
  sudo apt-get install xvfb
  xvfb-run -a scripts/run.sh
MSG
  exit 1
}

# Whether one of the kernel's socket tables, /proc/net/<table>, has a line
# holding one of the texts: 0 yes, 1 no, 2 the table cannot be read.
socket_listed() {
  local table=$1 IFS=$'\n' rows text
  shift
  { mapfile -t rows <"/proc/net/$table"; } 2>/dev/null || return 2
  for text in "$@"; do
    [[ $IFS${rows[*]}$IFS == *"$text"* ]] && return 0
  done
  return 1
}

# Whether an X server may answer at DISPLAY: 1 only when surely none does.
# A server holds its socket, so the kernel's tables tell without starting a
# process; a real connection is tried only where they cannot tell (a socket
# file left by a server that died, one shared from another network namespace,
# a table that cannot be read, a remote host).
x_server_may_answer() {
  local host=${DISPLAY%:*} num=${DISPLAY##*:} port unix tcp tcp6
  num=${num%%.*}
  # Forms not known here are left to the client.
  [[ $DISPLAY == *:* && $num =~ ^[0-9]+$ ]] || return 0
  printf -v port ':%04X ' $((6000 + num))
  case $host in
  "" | unix)
    local socket=/tmp/.X11-unix/X$num
    socket_listed unix " $socket"$'\n' " @$socket"$'\n' && return 0
    unix=$? tcp=1 tcp6=1
    # ":N" also tries TCP on this machine when the socket does not answer.
    if [ -z "$host" ]; then
      socket_listed tcp "${port}00000000:0000 0A " && return 0
      tcp=$?
      socket_listed tcp6 "${port}00000000000000000000000000000000:0000 0A " && return 0
      tcp6=$?
    fi
    [ "$unix" = 1 ] && [ "$tcp" = 1 ] && [ "$tcp6" = 1 ] && [ ! -e "$socket" ] && return 1
    ;;
  localhost | 127.0.0.1 | ::1)
    socket_listed tcp "${port}00000000:0000 0A " && return 0
    tcp=$?
    socket_listed tcp6 "${port}00000000000000000000000000000000:0000 0A " && return 0
    tcp6=$?
    [ "$tcp" = 1 ] && [ "$tcp6" = 1 ] && return 1
    ;;
  esac
  command -v xprop >/dev/null || return 0
  xprop -root -len 0 WM_NAME >/dev/null 2>&1
}

# Qt's X11 platform is the one the set-up installs; on a Wayland desktop the
# client runs through XWayland, which sets DISPLAY. Qt reads QT_QPA_PLATFORM as
# a ';'-separated list of names (any case), each with optional ':options', and
# takes the first that starts; when none does, it aborts. Wayland entries are
# dropped: Qt would not find that platform, or, where one is installed, the
# client would run without the display check below. Nothing left means X.
wayland_passed_over=0
platform=xcb
if [ -n "${QT_QPA_PLATFORM:-}" ]; then
  kept=()
  IFS=';' read -ra entries <<<"$QT_QPA_PLATFORM"
  for entry in "${entries[@]}"; do
    name=${entry%%:*}
    case ${name,,} in
    "") ;;
    wayland*) wayland_passed_over=1 ;;
    *) kept+=("$entry") ;;
    esac
  done
  [ ${#kept[@]} -gt 0 ] || kept=(xcb)
  printf -v QT_QPA_PLATFORM '%s;' "${kept[@]}"
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM%;}
  platform=${kept[0]%%:*}
  platform=${platform,,}
fi
# Other platforms a user names (offscreen, vnc...) need no X display.
if [ "$platform" = xcb ]; then
  if [ -z "${DISPLAY:-}" ]; then
    no_display "DISPLAY is unset"
  elif ! x_server_may_answer; then
    no_display "no X server answers at DISPLAY=$DISPLAY"
  fi
fi

# CMake reads CMAKE_BUILD_PARALLEL_LEVEL itself; Ninja's default suits the rest.
build_client() {
  cmake --build "$BUILD_DIR" --target palvicore-client
}

# Never configured, the first configure failed, or configured by an earlier
# set-up for Makefiles (the set-up moves it to Ninja).
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] || [ ! -f "$BUILD_DIR/build.ninja" ]; then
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

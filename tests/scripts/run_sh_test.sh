#!/usr/bin/env bash
# Runs scripts/run.sh (with the set-up it calls) in a scratch copy of the
# scripts, against stand-ins on PATH: a cmake that records its calls and
# "builds" a client that records its start, and a package list where
# everything is installed. Nothing is really built. Each row of the table is
# one rule of the start.
#   run_sh_test.sh <source-root>
set -uo pipefail
root=$1
work=$(mktemp -d)
xvfb_pids=()
# The display numbers this test holds through their locks, and the socket
# file its killed server left (its device and inode).
held=()
stale="" stale_socket=""
cleanup() {
  local pid n
  # A subshell that ends on an error runs this too: only the test's own
  # process cleans up.
  [ "$BASHPID" = $$ ] || return
  for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${xvfb_pids[@]}"; do wait "$pid" 2>/dev/null; done
  # Only while the number is still this test's and the file the one its
  # server made.
  if [ -n "$stale" ] && holds "$stale" &&
    [ "$(stat -c %d:%i "/tmp/.X11-unix/X$stale" 2>/dev/null)" = "$stale_socket" ]; then
    rm -f "/tmp/.X11-unix/X$stale"
  fi
  for n in "${held[@]}"; do
    if holds "$n"; then rm -f "/tmp/.X$n-lock"; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

bin=$work/bin
mkdir -p "$bin"
cat >"$bin/cmake" <<'CMAKE'
#!/usr/bin/env bash
# Stand-in cmake. STANDIN_FAIL lists the steps that fail: build, configure.
echo "cmake $*" >>"$STANDIN_LOG"
if [ "$1" = --build ]; then
  if [[ ,${STANDIN_FAIL:-}, == *,build,* ]]; then echo "stand-in: compile error" >&2; exit 2; fi
  mkdir -p "$2/app"
  printf '#!/bin/sh\necho "client: rebuilt $*" >>"$STANDIN_LOG"\n%s\n' \
    'echo "client sees QT_QPA_PLATFORM=${QT_QPA_PLATFORM-(unset)}" >>"$STANDIN_LOG"' \
    >"$2/app/palvicore-client"
  chmod +x "$2/app/palvicore-client"
  exit 0
fi
dir="" generator="" preload=""
while [ $# -gt 0 ]; do
  case $1 in
  -B) dir=$2; shift ;;
  -G) generator=$2; shift ;;
  -C) preload=$2; shift ;;
  esac
  shift
done
if [[ ,${STANDIN_FAIL:-}, == *,configure,* ]]; then echo "stand-in: configure error" >&2; exit 1; fi
cache=$dir/CMakeCache.txt
previous=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache" 2>/dev/null)
if [ -n "$generator" ] && [ -n "$previous" ] && [ "$generator" != "$previous" ]; then
  echo "CMake Error: Error: generator : $generator" >&2
  echo "Does not match the generator used previously: $previous" >&2
  exit 1
fi
mkdir -p "$dir"
if [ -n "$preload" ]; then sed 's/^/preload: /' "$preload" >>"$STANDIN_LOG"; fi
if [ -z "$previous" ]; then echo "CMAKE_GENERATOR:INTERNAL=${generator:-Unix Makefiles}" >"$cache"; fi
case ${generator:-${previous:-Unix Makefiles}} in
Ninja) touch "$dir/build.ninja" ;;
*) touch "$dir/Makefile" ;;
esac
CMAKE
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$bin/dpkg-query"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"$STANDIN_LOG"\nexit 1\n' "$tool" >"$bin/$tool"
done
chmod +x "$bin"/*

# The settings of the user's own in a Makefile build folder's cache, one entry
# a block, as CMake writes them: the move to Ninja must hand each on as it is.
mapfile -t -d '' kept_settings < <(awk 'BEGIN { RS = "" } { printf "%s%c", $0, 0 }' <<'CACHE'
//Install path prefix, prepended onto install directories.
CMAKE_INSTALL_PREFIX:PATH=/opt/palvicore

//Brackets of every level, lists, variables: ]==] ]=] ; $ " \ ${x}
PALVI_ODD:STRING=a]==]b]=]c;d$e"f\g${x}h]

//Ends in blanks, which CMake keeps by writing it in single quotes
PALVI_SPACED:STRING='two  words '

//Nothing at all
PALVI_EMPTY:STRING=

//A help text longer than a line of the cache, which CMake cuts
// at a blank after 60 characters
PALVI_LONG:BOOL=ON

//Help in two lines:
//\nthe second
PALVI_TWO_LINES:STRING=x
CACHE
)

# A scratch tree with the scripts under test and a build folder of one kind:
#   ninja        configured for Ninja, with a client from an earlier build
#   makefiles    configured by an earlier set-up for Makefiles, with settings
#                of the user's own and a client from an earlier build
#   failed-move  the same, after a set-up whose configure for Ninja failed
#                (its output in <tree>.first.log, its exit code in first_rc)
#   none         never configured
make_tree() {
  local tree=$1 kind=$2
  mkdir -p "$tree/scripts"
  cp -p "$root/scripts/run.sh" "$root/scripts/setup.sh" "$tree/scripts/"
  case $kind in
  ninja)
    mkdir -p "$tree/build"
    echo "CMAKE_GENERATOR:INTERNAL=Ninja" >"$tree/build/CMakeCache.txt"
    touch "$tree/build/build.ninja"
    ;;
  makefiles | failed-move)
    mkdir -p "$tree/build/CMakeFiles" "$tree/build/app/CMakeFiles/palvicore-client.dir"
    {
      echo "# This is the CMakeCache file."
      printf '%s\n\n' "${kept_settings[@]}"
      cat <<'CACHE'
//Path to a program.
CMAKE_MAKE_PROGRAM:FILEPATH=/usr/bin/gmake
//Path to a library.
X11_Xkb_LIB:FILEPATH=X11_Xkb_LIB-NOTFOUND
CMAKE_GENERATOR:INTERNAL=Unix Makefiles
CACHE
    } >"$tree/build/CMakeCache.txt"
    touch "$tree/build/Makefile" "$tree/build/app/Makefile"
    ;;
  esac
  if [ "$kind" != none ]; then
    mkdir -p "$tree/build/app"
    printf '#!/bin/sh\necho "client: stale $*" >>"$STANDIN_LOG"\n' >"$tree/build/app/palvicore-client"
    chmod +x "$tree/build/app/palvicore-client"
  fi
  if [ "$kind" = failed-move ]; then
    echo "(the set-up that failed)" >"$tree.first.log"
    (cd "$tree" && env -i PATH="$bin:$PATH" HOME="$HOME" STANDIN_LOG="$tree.first.log" \
      STANDIN_FAIL=configure scripts/setup.sh >>"$tree.first.log" 2>&1)
    first_rc=$?
  fi
}

# Display numbers. A number is this test's while /tmp/.X<n>-lock names the
# test's process in the X server's own format: an X server given a number
# does not take it then. The lock is whole before it appears (a server that
# reads a shorter one deletes it), as the server makes its own.
holds() {
  local line
  { IFS= read -r line <"/tmp/.X$1-lock"; } 2>/dev/null && [ "$line" = "$(printf %10d $$)" ]
}
hold() {
  local part
  part=$(mktemp /tmp/.palvi-test-lock.XXXXXX) || return 1
  printf '%10d\n' $$ >"$part"
  if ln "$part" "/tmp/.X$1-lock" 2>/dev/null; then
    held+=("$1")
    rm -f "$part"
    return 0
  fi
  rm -f "$part"
  return 1
}

# Holds a display number with nothing behind it (no socket file, no listener)
# and puts it into the variable named. Servers that choose their own number
# (-displayfd) ignore locks and take the lowest free one: these numbers are far
# above where they start.
take_display() {
  local try
  for try in $(seq 640 699); do
    hold "$try" || continue
    if [ -e "/tmp/.X11-unix/X$try" ] || grep -q "/tmp/.X11-unix/X$try\$" /proc/net/unix ||
      grep -qi ":$(printf %04X $((6000 + try))) [0-9A-F]*:0000 0A " /proc/net/tcp /proc/net/tcp6; then
      rm -f "/tmp/.X$try-lock"
      continue
    fi
    printf -v "$1" %s "$try"
    return 0
  done
  return 1
}

# Starts an X server on a display number of the test's own, with Xvfb's
# arguments given; its process goes into xvfb_pids, and its number into the
# variable named once it answers (left empty when it does not start).
start_xvfb() {
  local name=$1 display pid out
  shift
  take_display display || return
  out=$work/xvfb-$name
  Xvfb ":$display" -nolock -displayfd 3 "$@" 3>"$out" >/dev/null 2>&1 &
  pid=$!
  xvfb_pids+=("$pid")
  for _ in $(seq 100); do
    if [ -s "$out" ]; then
      printf -v "$name" %s "$display"
      return
    fi
    kill -0 "$pid" 2>/dev/null || return
    sleep 0.1
  done
}

dead="" live="" tcponly=""
take_display dead
if command -v Xvfb >/dev/null; then
  start_xvfb live -listen tcp
  start_xvfb tcponly -listen tcp -nolisten unix -nolisten local
  # A server killed outright leaves its socket file: a DISPLAY pointing there
  # has nothing behind it.
  start_xvfb stale
  if [ -n "$stale" ]; then
    stale_socket=$(stat -c %d:%i "/tmp/.X11-unix/X$stale")
    kill -9 "${xvfb_pids[-1]}"
    wait "${xvfb_pids[-1]}" 2>/dev/null
  fi
fi

# Ways to start run.sh in namespaces of its own, where they are allowed:
# a network namespace, whose kernel tables list none of this machine's sockets;
# a mount namespace where the start's /proc/net holds the unix table alone, so
# that the TCP tables cannot be read (a mount over the tables' files themselves
# does not hold: the kernel looks them up anew).
cat >"$work/no_tcp_tables.sh" <<'HIDE'
# no_tcp_tables.sh <folder> <command>...: /proc/net mounted over for this
# process, which then becomes the command.
dir=$1
shift
mkdir "$dir" && cat "/proc/$$/net/unix" >"$dir/unix" && mount --bind "$dir" "/proc/$$/net" &&
  exec "$@"
HIDE
own_net=() no_tcp_tables=()
for try in "unshare -n" "unshare -rn"; do
  # shellcheck disable=SC2086
  if $try true 2>/dev/null; then read -ra own_net <<<"$try"; break; fi
done
for try in "unshare -m" "unshare -rm"; do
  # shellcheck disable=SC2086
  if $try bash "$work/no_tcp_tables.sh" "$work/probe-$RANDOM" \
    bash -c '{ : </proc/net/tcp || : </proc/net/tcp6; } 2>/dev/null && exit 1; : </proc/net/unix' \
    2>/dev/null; then
    read -ra no_tcp_tables <<<"$try"
    no_tcp_tables+=(bash "$work/no_tcp_tables.sh")
    break
  fi
done

source "$(dirname "$0")/rows.sh"
# One rule of the start: runs run.sh in a scratch tree and checks the outcome.
#   row <name> <build folder: ninja, makefiles, failed-move or none>
#       <environment> <exit code> <client started: rebuilt, stale or none>
#       <must appear> <must not appear>   (ERE, on the output and the calls)
#       [<started: own-net, in a network namespace of its own; no-tcp-tables,
#         where the TCP tables cannot be read>]
# In the environment @live@, @tcponly@, @dead@ and @stale@ stand for display
# numbers: a server (on TCP too), a server on TCP alone, nothing, the socket
# file of a killed server.
row() {
  local name=$1 kind=$2 environment=$3 want_rc=$4 want_client=$5 must=$6 must_not=$7
  local how=${8:-} tree log rc client under=() logs problems=() display
  number=$((number + 1))
  for display in live tcponly stale; do
    if [[ $environment == *@$display@* && -z ${!display} ]]; then
      echo "SKIPPED $number. $name: Xvfb is not installed or did not start"
      return
    fi
  done
  if [[ $environment == *@stale@* || $environment == *@tcponly@* || -n $how ]] &&
    ! command -v xprop >/dev/null; then
    echo "SKIPPED $number. $name: xprop is not installed (Debian package x11-utils)"
    return
  fi
  case $how in
  own-net) under=("${own_net[@]}") ;;
  no-tcp-tables) under=("${no_tcp_tables[@]}") ;;
  esac
  if [ -n "$how" ] && [ ${#under[@]} -eq 0 ]; then
    echo "SKIPPED $number. $name: unshare is not allowed here (a namespace of its own)"
    return
  fi
  environment=${environment//@live@/$live}
  environment=${environment//@tcponly@/$tcponly}
  environment=${environment//@dead@/$dead}
  environment=${environment//@stale@/$stale}

  tree=$work/row$number
  log=$work/row$number.log
  make_tree "$tree" "$kind"
  if [ "$how" = no-tcp-tables ]; then under+=("$work/net-row$number"); fi
  : >"$log"
  # shellcheck disable=SC2086
  (cd "$tree" && "${under[@]}" env -i PATH="$bin:$PATH" HOME="$HOME" STANDIN_LOG="$log" \
    $environment scripts/run.sh --from-test >>"$log" 2>&1)
  rc=$?
  if [ -d "$tree/build" ]; then
    (cd "$tree/build" && find . \( -name Makefile -o -name CMakeFiles -o -name build.ninja \
      -o -name setup-kept-settings.cmake \) -print) | sed 's|^\./|left: |' >>"$log"
  fi

  client=$(sed -n 's/^client: \([a-z]*\).*/\1/p' "$log" | head -n1)
  logs=("$log")
  if [ "$kind" = failed-move ]; then
    logs=("$tree.first.log" "$log")
    [ "$first_rc" != 0 ] || problems+=("the first set-up did not fail")
  fi
  [ "$rc" = "$want_rc" ] || problems+=("exit code $rc, wanted $want_rc")
  [ "${client:-none}" = "$want_client" ] ||
    problems+=("client started: ${client:-none}, wanted $want_client")
  if [ -n "$must" ] && ! grep -Eq -- "$must" "$log"; then problems+=("missing: $must"); fi
  if [ -n "$must_not" ] && grep -Eq -- "$must_not" "$log"; then problems+=("present: $must_not"); fi
  verdict "$name ($environment${how:+, $how})" "${logs[@]}"
}

# The settings a Makefile build folder hands on, loaded by the real cmake into
# a project of nothing: the new cache reads as the old one, and each value is
# at this first configure what the cache gives the next.
round_trip_row() {
  local name=$1 tree log out preload cache block names=() problems=()
  number=$((number + 1))
  if ! command -v cmake >/dev/null; then
    echo "SKIPPED $number. $name: cmake is not installed"
    return
  fi
  tree=$work/row$number
  log=$work/row$number.log
  out=$work/row$number.out
  preload=$work/row$number.cmake
  make_tree "$tree" makefiles
  (cd "$tree" && env -i PATH="$bin:$PATH" HOME="$HOME" STANDIN_LOG="$log" QT_QPA_PLATFORM=offscreen \
    scripts/run.sh >>"$log" 2>&1)
  sed -n 's/^preload: //p' "$log" >"$preload"
  for block in "${kept_settings[@]}"; do
    block=${block##*$'\n'}
    names+=("${block%%:*}")
  done
  mkdir -p "$work/nothing"
  cat >"$work/nothing/CMakeLists.txt" <<NOTHING
cmake_minimum_required(VERSION 3.18)
project(nothing NONE)
foreach(name ${names[*]})
  file(APPEND \${CMAKE_BINARY_DIR}/seen "\${name}=\${\${name}}\\n")
endforeach()
NOTHING
  # Ninja, where there is one, spares the search for make.
  if command -v ninja >/dev/null; then set -- -G Ninja; else set --; fi
  if cmake -S "$work/nothing" -B "$out" "$@" -C "$preload" >>"$log" 2>&1 &&
    mv "$out/seen" "$out/seen-first" && cmake "$out" >>"$log" 2>&1; then
    if ! diff "$out/seen-first" "$out/seen" >>"$log"; then
      problems+=("values at the first configure differ from the next's (diff above)")
    fi
  else
    problems+=("the real cmake did not take the settings")
  fi
  cache=$'\n'$(cat "$out/CMakeCache.txt" 2>/dev/null)$'\n'
  for block in "${kept_settings[@]}"; do
    [[ $cache == *$'\n'"$block"$'\n'* ]] || problems+=("not as it was: ${block//$'\n'/ | }")
  done
  verdict "$name" "$log" "$preload"
}

offscreen=QT_QPA_PLATFORM=offscreen
no_server='No X display found \(no X server answers at DISPLAY='
row "a present client is still brought up to date, never started stale" \
  ninja "$offscreen" 0 rebuilt '^client: rebuilt --from-test$' ''
row "the build names the client target alone" \
  ninja "$offscreen" 0 rebuilt '^cmake --build build --target palvicore-client( |$)' \
  '^cmake --build build( --parallel [0-9]+)?$'
row "a failed build never starts the client" \
  ninja "$offscreen STANDIN_FAIL=build" 1 none 'stand-in: compile error' ''
row "a failed build whose configure fails too: set up again, still no start" \
  ninja "$offscreen STANDIN_FAIL=build,configure" 1 none \
  "CMake's configure step failed: setting the machine up again" ''
row "no DISPLAY: the message, exit 1" \
  ninja "DISPLAY=" 1 none '^No X display found \(DISPLAY is unset\)\.$' ''
row "no DISPLAY for Qt's X11 platform named outright: the message, exit 1" \
  ninja "QT_QPA_PLATFORM=xcb" 1 none 'No X display found \(DISPLAY is unset\)' ''
row "DISPLAY :N with no server: the same message, exit 1" \
  ninja "DISPLAY=:@dead@" 1 none "^${no_server}:[0-9]+\)\.$" ''
row "DISPLAY :N with no server: the message's advice" \
  ninja "DISPLAY=:@dead@" 1 none '^  xvfb-run -a scripts/run.sh$' ''
row "DISPLAY localhost:N.0 with no server: the same message, exit 1" \
  ninja "DISPLAY=localhost:@dead@.0" 1 none "${no_server}localhost:" ''
row "DISPLAY at the socket file a killed server left: the same message, exit 1" \
  ninja "DISPLAY=:@stale@" 1 none "$no_server" ''
row "DISPLAY :N with a server: started" \
  ninja "DISPLAY=:@live@" 0 rebuilt '^client: rebuilt' 'No X display'
row "DISPLAY :N.0 with a server: started" \
  ninja "DISPLAY=:@live@.0" 0 rebuilt '^client: rebuilt' 'No X display'
row "DISPLAY unix:N with a server: started" \
  ninja "DISPLAY=unix:@live@" 0 rebuilt '^client: rebuilt' 'No X display'
row "DISPLAY localhost:N.0 with a server on TCP: started" \
  ninja "DISPLAY=localhost:@live@.0" 0 rebuilt '^client: rebuilt' 'No X display'
row "DISPLAY :N with a server on TCP alone: started" \
  ninja "DISPLAY=:@tcponly@" 0 rebuilt '^client: rebuilt' 'No X display'
row "DISPLAY :N with a server on TCP alone, the TCP tables unreadable: started" \
  ninja "DISPLAY=:@tcponly@" 0 rebuilt '^client: rebuilt' 'No X display' no-tcp-tables
row "DISPLAY :N with no server, the TCP tables unreadable: the same message, exit 1" \
  ninja "DISPLAY=:@dead@" 1 none "^${no_server}:[0-9]+\)\.$" '' no-tcp-tables
row "DISPLAY :N with a server, from a network namespace of its own: started" \
  ninja "DISPLAY=:@live@" 0 rebuilt '^client: rebuilt' 'No X display' own-net
# Wayland in QT_QPA_PLATFORM: the client runs on X, with the display check.
sees='^client sees QT_QPA_PLATFORM'
row "Wayland asked for, an X server: started on X" \
  ninja "QT_QPA_PLATFORM=wayland DISPLAY=:@live@" 0 rebuilt "$sees=xcb\$" 'No X display'
row "Wayland, then X, asked for, an X server: started on X" \
  ninja "QT_QPA_PLATFORM=wayland;xcb DISPLAY=:@live@" 0 rebuilt "$sees=xcb\$" 'No X display'
row "Wayland's EGL platform with options, then X with its own, an X server: X's kept" \
  ninja "QT_QPA_PLATFORM=Wayland-EGL:a=1;xcb:b=2 DISPLAY=:@live@" 0 rebuilt "$sees=xcb:b=2\$" \
  'No X display'
row "Wayland asked for, no DISPLAY: the message, exit 1" \
  ninja "QT_QPA_PLATFORM=wayland" 1 none '^No X display found \(DISPLAY is unset\)\.$' ''
row "Wayland asked for, no DISPLAY: the message says Wayland is passed over" \
  ninja "QT_QPA_PLATFORM=wayland" 1 none '^Wayland in QT_QPA_PLATFORM is passed over' ''
row "Wayland, then X, asked for, no server at DISPLAY: the message, exit 1" \
  ninja "QT_QPA_PLATFORM=wayland;xcb DISPLAY=:@dead@" 1 none "^${no_server}:[0-9]+\)\.$" ''
row "Wayland, then an installed platform that needs no display: that one, no check" \
  ninja "QT_QPA_PLATFORM=wayland;offscreen" 0 rebuilt "$sees=offscreen\$" 'No X display'
row "an installed platform that needs no display is passed on as it is" \
  ninja "QT_QPA_PLATFORM=offscreen" 0 rebuilt "$sees=offscreen\$" 'No X display'
row "nothing asked for: left unset, to Qt's default" \
  ninja "DISPLAY=:@live@" 0 rebuilt "$sees=\\(unset\\)\$" 'No X display'
row "a new build folder is configured for Ninja, without installing anything" \
  none "$offscreen" 0 rebuilt '^cmake -S \. -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo$' \
  '^(apt-get|sudo) '
row "a Makefile build folder: said so, configured again for Ninja" \
  makefiles "$offscreen" 0 rebuilt \
  '^build/ was configured for Unix Makefiles: configuring it again for Ninja' \
  'Does not match the generator'
row "a Makefile build folder keeps the user's settings, not make's own" \
  makefiles "$offscreen" 0 rebuilt \
  '^preload: set\(\[==\[CMAKE_INSTALL_PREFIX\]==\] \[==\[/opt/palvicore\]==\] CACHE PATH' \
  '^preload: .*(CMAKE_MAKE_PROGRAM|NOTFOUND|CMAKE_GENERATOR)'
row "a Makefile build folder loses its Makefiles" \
  makefiles "$offscreen" 0 rebuilt '^left: build.ninja$' '^left: .*(Makefile|CMakeFiles)'
round_trip_row "a Makefile build folder's settings reach the new cache as they were (real cmake)"
row "a Makefile build folder whose configure fails: no start" \
  makefiles "$offscreen STANDIN_FAIL=configure" 1 none 'stand-in: configure error' ''
row "after a move to Ninja that failed, the next start says so again" \
  failed-move "$offscreen" 0 rebuilt \
  '^build/ was configured for Unix Makefiles: configuring it again for Ninja' ''
row "after a move to Ninja that failed, the next start keeps the user's settings" \
  failed-move "$offscreen" 0 rebuilt \
  '^preload: set\(\[==\[CMAKE_INSTALL_PREFIX\]==\] \[==\[/opt/palvicore\]==\] CACHE PATH' ''
row "after a move to Ninja that failed, the next start ends it" \
  failed-move "$offscreen" 0 rebuilt '^left: build.ninja$' \
  '^left: .*(Makefile|CMakeFiles|setup-kept-settings)'

tally

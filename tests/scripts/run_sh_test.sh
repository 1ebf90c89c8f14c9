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
stale=""
cleanup() {
  local pid
  for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null; done
  # What the killed server left behind.
  if [ -n "$stale" ]; then rm -f "/tmp/.X11-unix/X$stale" "/tmp/.X$stale-lock"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

bin=$work/bin
mkdir -p "$bin"
cat >"$bin/cmake" <<'EOF'
#!/usr/bin/env bash
# Stand-in cmake. STANDIN_FAIL lists the steps that fail: build, configure.
echo "cmake $*" >>"$STANDIN_LOG"
if [ "$1" = --build ]; then
  if [[ ,${STANDIN_FAIL:-}, == *,build,* ]]; then echo "stand-in: compile error" >&2; exit 2; fi
  mkdir -p "$2/app"
  printf '#!/bin/sh\necho "client: rebuilt $*" >>"$STANDIN_LOG"\n' >"$2/app/palvicore-client"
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
EOF
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$bin/dpkg-query"
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"$STANDIN_LOG"\nexit 1\n' "$tool" >"$bin/$tool"
done
chmod +x "$bin"/*

# A scratch tree with the scripts under test and a build folder of one kind:
#   ninja      configured for Ninja, with a client from an earlier build
#   makefiles  configured by an earlier set-up for Makefiles, with a setting
#              of the user's own and a client from an earlier build
#   none       never configured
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
  makefiles)
    mkdir -p "$tree/build/CMakeFiles" "$tree/build/app/CMakeFiles/palvicore-client.dir"
    cat >"$tree/build/CMakeCache.txt" <<'EOF'
# This is the CMakeCache file.
//Install path prefix, prepended onto install directories.
CMAKE_INSTALL_PREFIX:PATH=/opt/palvicore
//Path to a program.
CMAKE_MAKE_PROGRAM:FILEPATH=/usr/bin/gmake
//Path to a library.
X11_Xkb_LIB:FILEPATH=X11_Xkb_LIB-NOTFOUND
CMAKE_GENERATOR:INTERNAL=Unix Makefiles
EOF
    touch "$tree/build/Makefile" "$tree/build/app/Makefile"
    ;;
  esac
  if [ "$kind" != none ]; then
    mkdir -p "$tree/build/app"
    printf '#!/bin/sh\necho "client: stale $*" >>"$STANDIN_LOG"\n' >"$tree/build/app/palvicore-client"
    chmod +x "$tree/build/app/palvicore-client"
  fi
}

# A display number with nothing behind it: no socket, no lock, no listener.
free_display() {
  local n
  for n in $(seq 640 699); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    grep -q "/tmp/.X11-unix/X$n\$" /proc/net/unix && continue
    grep -qi ":$(printf %04X $((6000 + n))) [0-9A-F]*:0000 0A " /proc/net/tcp /proc/net/tcp6 &&
      continue
    echo "$n"
    return
  done
}

# Starts an X server on a free display (TCP too); its number goes into the
# variable named, its process into xvfb_pids.
start_xvfb() {
  local out=$work/xvfb-$1 i
  Xvfb -displayfd 3 -listen tcp 3>"$out" >/dev/null 2>&1 &
  xvfb_pids+=($!)
  for i in $(seq 100); do
    if [ -s "$out" ]; then
      read -r "$1" <"$out"
      return
    fi
    sleep 0.1
  done
}

dead=$(free_display)
live="" stale=""
if command -v Xvfb >/dev/null; then
  start_xvfb live
  # A server killed outright leaves its socket file: a DISPLAY pointing there
  # has nothing behind it.
  start_xvfb stale
  if [ -n "$stale" ]; then
    kill -9 "${xvfb_pids[1]}"
    wait "${xvfb_pids[1]}" 2>/dev/null
  fi
fi

source "$(dirname "$0")/rows.sh"
# One rule of the start: runs run.sh in a scratch tree and checks the outcome.
#   row <name> <build folder: ninja, makefiles or none> <environment>
#       <exit code> <client started: rebuilt, stale or none>
#       <must appear> <must not appear>   (ERE, on the output and the calls)
# In the environment @live@, @dead@ and @stale@ stand for display numbers.
row() {
  local name=$1 kind=$2 environment=$3 want_rc=$4 want_client=$5 must=$6 must_not=$7
  local tree log rc client problems=()
  number=$((number + 1))
  if [[ $environment == *@live@* && -z $live ]] || [[ $environment == *@stale@* && -z $stale ]]; then
    echo "SKIPPED $number. $name: Xvfb is not installed or did not start"
    return
  fi
  if [[ $environment == *@stale@* ]] && ! command -v xprop >/dev/null; then
    echo "SKIPPED $number. $name: xprop is not installed (Debian package x11-utils)"
    return
  fi
  environment=${environment//@live@/$live}
  environment=${environment//@dead@/$dead}
  environment=${environment//@stale@/$stale}

  tree=$work/row$number
  log=$work/row$number.log
  make_tree "$tree" "$kind"
  : >"$log"
  # shellcheck disable=SC2086
  (cd "$tree" && env -i PATH="$bin:$PATH" HOME="$HOME" STANDIN_LOG="$log" $environment \
    scripts/run.sh --from-test >>"$log" 2>&1)
  rc=$?
  if [ -d "$tree/build" ]; then
    (cd "$tree/build" && find . \( -name Makefile -o -name CMakeFiles -o -name build.ninja \) \
      -print) | sed 's|^\./|left: |' >>"$log"
  fi

  client=$(sed -n 's/^client: \([a-z]*\).*/\1/p' "$log" | head -n1)
  [ "$rc" = "$want_rc" ] || problems+=("exit code $rc, wanted $want_rc")
  [ "${client:-none}" = "$want_client" ] ||
    problems+=("client started: ${client:-none}, wanted $want_client")
  if [ -n "$must" ] && ! grep -Eq -- "$must" "$log"; then problems+=("missing: $must"); fi
  if [ -n "$must_not" ] && grep -Eq -- "$must_not" "$log"; then problems+=("present: $must_not"); fi
  verdict "$name ($environment)" "$log"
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

tally

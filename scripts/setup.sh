#!/usr/bin/env bash
# Sets up a Debian 12 machine for the client: installs the Debian packages that
# the build and the tests need, when missing (with sudo apt-get unless root),
# then configures build/ (or $BUILD_DIR) for Ninja, passing its arguments on to
# cmake. Building is left to run.sh (the client only), test.sh and sanitize.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # the client
  cmake ninja-build g++ make pkg-config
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
cache="$BUILD_DIR/CMakeCache.txt"
# CMake keeps the generator a folder was first configured with. A folder an
# earlier set-up configured for Makefiles is configured again for Ninja, from a
# new cache that starts with the settings of the old one (every entry but
# CMake's internal ones, the make program and what was not found). They stay
# in the folder until a configure has succeeded: when this one fails or is cut
# short, the next set-up starts from them again.
kept="$BUILD_DIR/setup-kept-settings.cmake"
generator=""
if [ -f "$cache" ]; then
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
fi
if [ -n "$generator" ] && [ "$generator" != Ninja ]; then
  # Bracket arguments take the text as it is: no escapes, no variables.
  {
    echo "# $generator"
    awk -v q="'" '
      # The lowest level from 2 whose closing bracket is not in the text (nor
      # made by its end); a newline just after the opening one is dropped.
      function quoted(s, level) {
        level = "=="
        while (index(s "]", "]" level "]")) level = level "="
        if (substr(s, 1, 1) == "\n") s = "\n" s
        return "[" level "[" s "]" level "]"
      }
      # Help as CMake reads it: lines joined as they are (a long one is cut
      # before a blank), "\n" at the start of a line for a newline.
      /^\/\// {
        line = substr($0, 3)
        if (substr(line, 1, 2) == "\\n") line = "\n" substr(line, 3)
        doc = doc line
        next
      }
      /^#/ || !/=/ { doc = ""; next }
      {
        eq = index($0, "="); head = substr($0, 1, eq - 1); value = substr($0, eq + 1)
        colon = match(head, /:[A-Z]+$/)
        name = substr(head, 1, colon - 1); type = substr(head, colon + 1)
        gsub(/^"|"$/, "", name)
        # A value as CMake reads it: trailing blanks dropped, and the quotes it
        # writes around one that ends in blanks.
        sub(/[\r\t ]+$/, "", value)
        if (length(value) > 1 && substr(value, 1, 1) == q && substr(value, length(value)) == q)
          value = substr(value, 2, length(value) - 2)
        if (colon && type != "INTERNAL" && type != "STATIC" && name != "CMAKE_MAKE_PROGRAM" &&
            value !~ /-NOTFOUND$/) {
          if (type == "UNINITIALIZED") type = "STRING"
          printf "set(%s %s CACHE %s %s)\n", quoted(name), quoted(value), type, quoted(doc)
        }
        doc = ""
      }' "$cache"
  } >"$kept.part"
  mv -f "$kept.part" "$kept"
  rm -f "$cache"
fi
preload=()
if [ -f "$kept" ]; then
  echo "$BUILD_DIR/ was configured for $(sed -n '1s/^# //p' "$kept"): configuring it again for Ninja," \
    "keeping the settings of its cache."
  # The Makefiles and their objects: Ninja builds everything anew either way.
  if [ ! -f "$cache" ]; then
    find "$BUILD_DIR" \( -name CMakeFiles -type d -o -name Makefile -type f \) -prune \
      -exec rm -rf {} +
  fi
  preload=(-C "$kept")
fi
cmake -S . -B "$BUILD_DIR" -G Ninja "${preload[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
rm -f "$kept"

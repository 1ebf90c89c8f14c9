#!/usr/bin/env bash
# Runs the compiler launcher under a real Ninja, with a stand-in compiler that
# takes a while and can save its source while it runs, then asks Ninja what
# the next build would do.
#   compile_started_test.sh <source-root>
# Or asks the project's own build whether the client's C++ compiles go
# through the launcher:
#   compile_started_test.sh <source-root> <build-folder> <generator>
#                           <make-program> <C++ compiler>
set -uo pipefail
launcher=$1/cmake/compile_started.sh
source "$(dirname "$0")/rows.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -gt 1 ]; then
  build=$2 generator=$3 make_program=$4 cxx=$5
  if [ "$generator" != Ninja ]; then
    echo "SKIPPED: $build/ is built by $generator; this asks Ninja"
    exit 77
  fi
  number=1 problems=()
  if ! "$make_program" -C "$build" -t commands palvicore-client >"$work/commands" 2>&1; then
    problems+=("Ninja could not list the client's commands")
    cp "$work/commands" "$work/log"
  fi
  # A C++ compile: the compiler and -c among the words. The objects of those
  # not launched go to the log.
  read -r compiles launched < <(awk -v cxx="$cxx" -v launcher="$launcher" -v out="$work/log" '
    {
      c = 0; x = 0; object = ""
      for (i = 1; i <= NF; i++) {
        if ($i == "-c") c = 1
        if ($i == cxx) x = 1
        if ($(i - 1) == "-o") object = $i
      }
    }
    c && x { compiles++; if ($1 == launcher) launched++; else print "not launched: " object >>out }
    END { print compiles + 0, launched + 0 }' "$work/commands")
  [ "$compiles" -gt 0 ] || problems+=("no C++ compile found for palvicore-client")
  [ "$launched" = "$compiles" ] ||
    problems+=("$((compiles - launched)) of $compiles C++ compiles do not start with $launcher")
  touch "$work/log"
  verdict "every C++ compile of the client dates its object back" "$work/log"
  tally
  exit
fi

if ! command -v ninja >/dev/null; then
  echo "SKIPPED: ninja is not installed (Debian package ninja-build)"
  exit 77
fi

# Reads the source, saves it again when told to (as an editor would, later
# than the start), writes the object at the end; exits with STANDIN_RC.
cat >"$work/cc" <<'CC'
#!/bin/sh
source=$1 object=$3
content=$(cat "$source")
sleep 0.05
if [ "${STANDIN_SAVE:-}" = 1 ]; then echo "// saved" >>"$source"; fi
sleep 0.05
[ "${STANDIN_RC:-0}" = 0 ] || exit "$STANDIN_RC"
echo "$content" >"$object"
CC
chmod +x "$work/cc"

# row <name> <environment of the first build> <its exit code>
#     <what the next build does: rebuild or nothing>
row() {
  local name=$1 environment=$2 want_rc=$3 want_next=$4 dir rc next problems=()
  number=$((number + 1))
  dir=$work/row$number
  mkdir -p "$dir"
  cat >"$dir/build.ninja" <<NINJA
rule cc
  command = $launcher $work/cc \$in -o \$out
build app.o: cc app.cpp
NINJA
  echo "int main() {}" >"$dir/app.cpp"
  # shellcheck disable=SC2086
  (cd "$dir" && env $environment ninja >"$dir/first.log" 2>&1)
  rc=$?
  (cd "$dir" && ninja -n -d explain >"$dir/next.log" 2>&1)
  if grep -q "no work to do" "$dir/next.log"; then next=nothing; else next=rebuild; fi
  [ "$rc" = "$want_rc" ] || problems+=("first build: exit code $rc, wanted $want_rc")
  [ "$next" = "$want_next" ] || problems+=("next build: $next, wanted $want_next")
  verdict "$name" "$dir/first.log" "$dir/next.log"
}

row "a source saved while it compiles is compiled again" "STANDIN_SAVE=1" 0 rebuild
row "a source left alone is not compiled again" "" 0 nothing
row "a failed compile fails the build and is tried again" "STANDIN_RC=3" 1 rebuild

tally

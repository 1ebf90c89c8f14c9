#!/usr/bin/env bash
# Runs the compiler launcher under a real Ninja, with a stand-in compiler that
# takes a while and can save its source while it runs, then asks Ninja what
# the next build would do.
#   compile_started_test.sh <source-root>
set -uo pipefail
launcher=$1/cmake/compile_started.sh
if ! command -v ninja >/dev/null; then
  echo "SKIPPED: ninja is not installed (Debian package ninja-build)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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

source "$(dirname "$0")/rows.sh"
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

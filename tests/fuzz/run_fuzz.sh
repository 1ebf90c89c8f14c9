#!/usr/bin/env bash
# Builds one libFuzzer target with clang (apart from the main build) and runs
# it for a few seconds over its kept corpus.
#
#   run_fuzz.sh <target> <source-root> <work-dir> <seconds> <sources> [-- <archives>]
#
# <sources> is a ;-separated list of files compiled with coverage; <archives>
# are the project's static libraries that supply the rest. Exits 77 (skipped)
# without clang++.
set -euo pipefail

target=$1 root=$2 work=$3 seconds=$4 sources=$5
shift 5
archives=()
if [ "${1:-}" = "--" ]; then
  shift
  archives=("$@")
fi

cxx=${PALVI_FUZZ_CXX:-}
if [ -z "$cxx" ]; then
  for c in clang++ clang++-16 clang++-15 clang++-14; do
    if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
  done
fi
if [ -z "$cxx" ]; then
  echo "SKIPPED: clang++ is not installed, so the fuzz target '$target' cannot be built (apt-get install clang)."
  exit 77
fi

mkdir -p "$work"
binary="$work/fuzz_$target"
IFS=';' read -r -a srcs <<<"$sources"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -g -O1 -fPIC \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" $(pkg-config --cflags Qt5Core Qt5Widgets hidapi-hidraw) \
  "${srcs[@]}" -o "$binary" \
  -Wl,--start-group "${archives[@]}" -Wl,--end-group \
  $(pkg-config --libs Qt5Core hidapi-hidraw) -lpthread

# New inputs go to a scratch folder; the kept corpus is only read.
scratch="$work/corpus_$target"
mkdir -p "$scratch"
ASAN_OPTIONS=detect_leaks=0 "$binary" -max_total_time="$seconds" -print_final_stats=1 \
  "$scratch" "$root/tests/fuzz/corpus/$target"

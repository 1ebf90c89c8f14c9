#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ (a Debug build) and runs every test but those labelled
# "nosanitize". Any sanitizer report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Leaks are not checked: Qt and its platform plugins leave memory at exit.
# The build lists each test executable's cases by running it, so this holds
# for the build too.
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export BUILD_DIR="${SANITIZE_BUILD_DIR:-build-sanitize}"
scripts/setup.sh -DCMAKE_BUILD_TYPE=Debug -DPALVI_SANITIZE=ON
cmake --build "$BUILD_DIR" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cd "$BUILD_DIR"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" -LE nosanitize

#!/usr/bin/env bash
# Compiler launcher: runs the compile, then dates its object back to the moment
# the compile started. Ninja and make rebuild an object only when a source is
# newer than it; without this, a source saved while it was being compiled is
# older than the object written at the end, and the next build keeps the old
# object.
#   compile_started.sh <compiler> <arguments>... -o <object> ...
start=$EPOCHREALTIME
"$@" || exit
object="" previous=""
for argument in "$@"; do
  if [ "$previous" = -o ]; then object=$argument; fi
  previous=$argument
done
if [ -n "$object" ]; then touch -c -m -d "@$start" "$object"; fi

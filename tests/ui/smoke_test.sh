#!/bin/sh
# Starts the real program on a virtual X server, finds its window by its title,
# takes a screenshot and closes the window; the program must then end with 0.
# usage: smoke_test.sh <palvicore-client> <x_close_window> <screenshot folder>
set -u
client=$1
closer=$2
shots=$3

if [ "${SMOKE_INNER:-}" != 1 ]; then
    for tool in xvfb-run xwininfo import; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIPPED: '$tool' is not installed (Debian packages xvfb, x11-utils, imagemagick)"
            exit 77
        fi
    done
    SMOKE_INNER=1 exec xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" "$@"
fi

unset QT_QPA_PLATFORM
mkdir -p "$shots"
log=$(mktemp)
"$client" >"$log" 2>&1 &
pid=$!

title="Palvicore Dumper Client 2021 build - "
# The whole title: the compiler's date text, "Sep 10 2021" or "Sep  5 2021".
full_title="$title(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4}"
wid=""
i=0
while [ $i -lt 200 ]; do
    # Qt also keeps a 1x1 leader window with the same name: take the real one,
    # once it is on screen.
    for w in $(xwininfo -root -tree 2>/dev/null | grep -E "\"$full_title\"" | grep -v " 1x1+" |
               awk '{print $1}'); do
        if xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable"; then
            wid=$w
            break
        fi
    done
    [ -n "$wid" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: the program ended before showing its window"; cat "$log"; exit 1
    fi
    sleep 0.1
    i=$((i + 1))
done
if [ -z "$wid" ]; then
    echo "FAIL: no window titled '$title...'"; xwininfo -root -tree; cat "$log"
    kill "$pid"; exit 1
fi
xwininfo -root -tree | grep -F "$wid"

shot="$shots/palvicore-client-$$.png"
if ! import -window root "$shot" || [ ! -s "$shot" ]; then
    echo "FAIL: no screenshot"; kill "$pid"; exit 1
fi
echo "screenshot: $shot"

"$closer" "$wid" || { echo "FAIL: could not ask the window to close"; kill "$pid"; exit 1; }
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the program did not end after its window was closed"; kill "$pid"; exit 1
fi
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: exit code $rc"; cat "$log"; exit 1; }
echo "ok: window found, screenshot taken, closed with exit code 0"

#!/usr/bin/env bash
# Runs a test under an Xvfb server of its own: xvfb_run.sh [-a] [-s "server
# args"] command [args...]. Every test that needs an X server goes through
# this script, and the display it starts is the only one the test may use.
#
# - The server picks a free display itself (-displayfd), so two servers never
#   race for a number, and it is stopped and waited for before this script
#   returns, so the next test's server never meets this one's leftovers.
# - It never resets (-noreset). By default an X server resets when its last
#   client disconnects and closes every connection accepted meanwhile; a test
#   that closes its last window and opens the next one at once (a toolkit that
#   ends its connection with its last window does) then fails with "cannot
#   open display" now and then, more often the busier the machine is.
# - The test sees the display as DISPLAY and QUORVANE_XVFB_DISPLAY and the
#   server's log as QUORVANE_XVFB_LOG; when the command fails, the log is shown.
set -u
server_args=""
while [ $# -gt 0 ]; do
    case "$1" in
        -a) shift ;;
        -s) server_args="$2"; shift 2 ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: xvfb_run.sh [-a] [-s \"server args\"] command [args...]" >&2; exit 2; }

dir="$(mktemp -d)"
xpid=""
cleanup() {
    if [ -n "$xpid" ]; then
        kill "$xpid" 2>/dev/null
        wait "$xpid" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck disable=SC2086  # the server arguments are words
Xvfb -displayfd 3 -nolisten tcp -noreset $server_args 3>"$dir/display" 2>"$dir/log" >/dev/null &
xpid=$!
for _ in $(seq 1 600); do
    [ -s "$dir/display" ] && break
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.05
done
display="$(head -n 1 "$dir/display" 2>/dev/null)"
if [ -z "$display" ]; then
    echo "xvfb_run.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
# No inherited display or authority file may leak into the test.
unset XAUTHORITY WAYLAND_DISPLAY
export DISPLAY=":$display" QUORVANE_XVFB_DISPLAY=":$display" QUORVANE_XVFB_LOG="$dir/log"
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    if kill -0 "$xpid" 2>/dev/null; then state="still running"; else state="gone"; fi
    echo "xvfb_run.sh: the command failed ($status) on display :$display; the server is $state; its log:" >&2
    tail -n 40 "$dir/log" >&2
fi
exit "$status"

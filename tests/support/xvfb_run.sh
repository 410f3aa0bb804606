#!/usr/bin/env bash
# Runs a test under an Xvfb server of its own: xvfb_run.sh [-a] [-s "server
# args"] command [args...]. The server picks a free display itself
# (-displayfd), so two servers never race for a number, and it is stopped and
# waited for before this script returns, so the next test's server never meets
# this one's leftovers (a dying server removing the socket of a new one on the
# same number closed the display under a running test).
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
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$dir/display" 2>"$dir/log" &
xpid=$!
for _ in $(seq 1 300); do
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
DISPLAY=":$display" "$@"
exit $?

#!/usr/bin/env bash
# Starts or ends a persistent wine server with its own prefix, so that each
# test started under wine does not boot one and wait for it to linger.
#   wine_server.sh start PREFIX   boots the prefix; prints the server's pid
#   wine_server.sh stop PREFIX PID
set -euo pipefail
loader=$(dirname "$0")/wine.sh
server=/usr/lib/wine/wineserver
export WINEPREFIX=${2:?prefix} WINEDEBUG=-all
case ${1:?start or stop} in
start)
    mkdir -p "$WINEPREFIX"
    setsid "$server" -p -f </dev/null >/dev/null 2>&1 &
    echo $!
    # The first program boots the prefix; the server stays for the rest.
    "$loader" cmd /c exit </dev/null >/dev/null 2>&1
    ;;
stop)
    "$server" -k 2>/dev/null || true
    kill "${3:?pid}" 2>/dev/null || true
    ;;
esac

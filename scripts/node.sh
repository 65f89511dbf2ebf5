#!/usr/bin/env bash
# A telnet test node on loopback: `telnet 127.0.0.1 PORT` is a call into the door
# on the sample catalogue. Each connection gets a fresh node directory with a
# DOOR.SYS for a test caller and its own node number; the door runs with the
# connection as its standard streams, speaking telnet (KESTREL_COM1=stdio,telnet).
# Ctrl-C stops the listener and hangs up every call, whose DOOR.SYS is written back.
#
#   TARNWICK_BIN    the door binary (default: build/release/tarnwick, built here)
#   TARNWICK_NODES  the directory for the node directories, kept at the end
#                   (default: a new one under /tmp, removed at the end)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# One call, run by socat with the connection as standard input and output.
if [ "${1:-}" = "--call" ]; then
  n=1
  until mkdir "$NODE_ROOT/node$n" 2>/dev/null; do n=$((n + 1)); done
  dir=$NODE_ROOT/node$n
  for piece in TARNWICK.DAT drivers files; do ln -s "$top/examples/$piece" "$dir/$piece"; done
  printf '%s\r\n' DOOR.SYS "Tarnwick Test Node" Test Sysop "" TARNWICK.LOG > "$dir/tarnwick.cfg"
  # A caller on COM1 with an hour left and ANSI colour; line 4 is the node number.
  printf '%s\r\n' COM1: 38400 8 "$n" 38400 Y N N N "Test Caller" Loopback \
    555-0100 555-0101 "" 10 1 01/01/70 3600 60 GR 24 N 1 1 12/31/99 1 Z 0 0 0 \
    1000 01/01/70 > "$dir/DOOR.SYS"
  echo "node $n: call from ${SOCAT_PEERADDR:-?}:${SOCAT_PEERPORT:-?} in $dir" >&2
  cd "$dir"
  # Noted, not obeyed: the door hangs up on the same signal and this shell reports it.
  trap 'true' TERM
  status=0
  KESTREL_COM1=stdio,telnet KESTREL_CONSOLE=none "$TARNWICK_BIN" tarnwick.cfg || status=$?
  echo "node $n: door ended with status $status" >&2
  exit 0
fi

port=${1:-2323}
case $port in
  '' | *[!0-9]*) echo "usage: $0 [PORT]" >&2; exit 2 ;;
esac
if [ -z "${TARNWICK_BIN:-}" ]; then
  "$top/scripts/deps.sh"
  cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
  cmake --build "$top/build/release" -j"$(nproc)" --target tarnwick
  TARNWICK_BIN=$top/build/release/tarnwick
fi
command -v socat >/dev/null || { echo "$0: socat is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
[ -x "$TARNWICK_BIN" ] || { echo "$0: no door binary at $TARNWICK_BIN" >&2; exit 1; }
TARNWICK_BIN=$(cd "$(dirname "$TARNWICK_BIN")" && pwd)/$(basename "$TARNWICK_BIN")

keep=${TARNWICK_NODES:+yes}
NODE_ROOT=${TARNWICK_NODES:-$(mktemp -d /tmp/tarnwick-node.XXXXXX)}
mkdir -p "$NODE_ROOT"
NODE_ROOT=$(cd "$NODE_ROOT" && pwd)
export TARNWICK_BIN NODE_ROOT
# socat splits its address on blanks and reads ':' and ',' itself: it runs a
# handler at a plain path, which runs this script under its true name.
handler=$(mktemp /tmp/tarnwick-call.XXXXXX)
printf '#!/bin/sh\nexec %q --call\n' "$top/scripts/node.sh" > "$handler"
chmod 700 "$handler"

# The listener and every call live in a session of their own, so the terminal's
# Ctrl-C reaches only this script, which then hangs up each call in order.
# nofork: the door gets the TCP connection itself, and sees the caller hang up.
setsid socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" "EXEC:$handler,nofork" &
listener=$!

stop() {
  trap '' INT TERM
  kill -TERM -- "-$listener" 2>/dev/null || true
  # Each door writes its DOOR.SYS back on the hang-up; wait a while for all of them.
  for _ in $(seq 100); do
    kill -0 -- "-$listener" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$listener" 2>/dev/null || true
  wait "$listener" 2>/dev/null || true
  rm -f "$handler"
  if [ -z "$keep" ]; then rm -rf "$NODE_ROOT"; fi
  echo "node stopped" >&2
  exit 0
}
trap stop INT TERM

echo "telnet node on 127.0.0.1:$port, nodes in $NODE_ROOT (Ctrl-C stops it)" >&2
status=0
wait "$listener" || status=$?
# The listener ended by itself (the port in use, say): nothing to hang up.
rm -f "$handler"
if [ -z "$keep" ]; then rm -rf "$NODE_ROOT"; fi
exit "$status"

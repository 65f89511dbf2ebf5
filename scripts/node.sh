#!/usr/bin/env bash
# A test node on loopback: `telnet 127.0.0.1 PORT` is a call into the door. Each
# connection is served by tarnwick-node: a fresh node directory with its own node
# number and a DOOR32.SYS for a test caller with an hour left, and the door run
# there on the set-up directory with the connection as its link, speaking telnet.
# Ctrl-C stops the listener and hangs up every call.
#
#   usage: scripts/node.sh [--setup DIR] [--utf8] [--rlogin] [PORT]
#   --setup DIR     the sysop's own set-up (tarnwick.cfg, TARNWICK.DAT, drivers,
#                   files); default: the sample in examples/
#   --utf8          for callers whose terminal speaks UTF-8 rather than CP437
#   --rlogin        the rlogin start-up of a calling board names the caller
#   TARNWICK_BIN    the door binary (default: build/release/tarnwick, built here);
#                   tarnwick-node is taken from beside it
#   TARNWICK_NODES  the directory for the node directories, kept at the end
#                   (default: a new one under /tmp, removed at the end)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The usage on standard output with status 0 when asked for, else on standard error.
usage() {
  local status=${1:-2}
  [ "$status" -eq 0 ] || exec 1>&2
  cat <<EOT
usage: $0 [--setup DIR] [--utf8] [--rlogin] [PORT]
  PORT         the loopback port to answer on (default 2323)
  --setup DIR  the sysop's own set-up: tarnwick.cfg, TARNWICK.DAT, drivers, files
               (default: the sample in examples/)
  --utf8       for callers whose terminal speaks UTF-8 rather than CP437
  --rlogin     a calling board's rlogin start-up names the caller (no telnet)
EOT
  exit "$status"
}

setup=$top/examples
node_options=()
port=2323
while [ $# -gt 0 ]; do
  case $1 in
    --setup) [ $# -ge 2 ] || usage; setup=$2; shift 2 ;;
    --utf8 | --rlogin) node_options+=("$1"); shift ;;
    --help | -h) usage 0 ;;
    '' | *[!0-9]*) usage ;;
    *) port=$1; shift ;;
  esac
done
[ -d "$setup" ] || { echo "$0: no set-up directory at $setup" >&2; exit 1; }
setup=$(cd "$setup" && pwd)

if [ -z "${TARNWICK_BIN:-}" ]; then
  "$top/scripts/deps.sh"
  cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
  cmake --build "$top/build/release" -j"$(nproc)" --target tarnwick tarnwick-node
  TARNWICK_BIN=$top/build/release/tarnwick
fi
command -v socat >/dev/null || { echo "$0: socat is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
[ -x "$TARNWICK_BIN" ] || { echo "$0: no door binary at $TARNWICK_BIN" >&2; exit 1; }
TARNWICK_BIN=$(cd "$(dirname "$TARNWICK_BIN")" && pwd)/$(basename "$TARNWICK_BIN")
node_bin=$(dirname "$TARNWICK_BIN")/tarnwick-node
[ -x "$node_bin" ] || { echo "$0: no tarnwick-node beside $TARNWICK_BIN" >&2; exit 1; }

keep=${TARNWICK_NODES:+yes}
NODE_ROOT=${TARNWICK_NODES:-$(mktemp -d /tmp/tarnwick-node.XXXXXX)}
mkdir -p "$NODE_ROOT"
NODE_ROOT=$(cd "$NODE_ROOT" && pwd)
# Every caller of this node comes from 127.0.0.1, so the per-source cap is
# raised to the node cap: the test node takes as many calls as a board would.
# socat splits its address on blanks and reads ':' and ',' itself: it runs a
# handler at a plain path, which starts the node with its words intact.
handler=$(mktemp /tmp/tarnwick-call.XXXXXX)
{
  printf '#!/bin/sh\nexec'
  printf ' %q' "$node_bin" --state "$NODE_ROOT" --setup "$setup" --door "$TARNWICK_BIN" \
    --name "Test Caller" --per-source 32 ${node_options[@]+"${node_options[@]}"}
  printf '\n'
} > "$handler"
chmod 700 "$handler"

# The listener and every call live in a session of their own, so the terminal's
# Ctrl-C reaches only this script, which then hangs up each call in order.
# nofork: the node gets the TCP connection itself, and the door sees the caller hang up.
setsid socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" "EXEC:$handler,nofork" &
listener=$!

stop() {
  trap '' INT TERM
  kill -TERM -- "-$listener" 2>/dev/null || true
  # Each door ends its call on the hang-up; wait a while for all of them.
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

echo "node on 127.0.0.1:$port for $setup, nodes in $NODE_ROOT (Ctrl-C stops it)" >&2
status=0
wait "$listener" || status=$?
# The listener ended by itself (the port in use, say): nothing to hang up.
rm -f "$handler"
if [ -z "$keep" ]; then rm -rf "$NODE_ROOT"; fi
exit "$status"

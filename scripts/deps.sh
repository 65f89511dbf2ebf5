#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
need=(build-essential cmake pkg-config libncurses-dev libtelnet-dev zlib1g-dev lrzsz socat
  libarchive-dev nettle-dev liblzma-dev libzstd-dev liblz4-dev libbz2-dev libsqlite3-dev)
if [ "${1:-}" = "--tests" ]; then
  need+=(libgtest-dev libgmock-dev libbenchmark-dev tmux telnet groff-base util-linux zip p7zip-full)
  # The node's tests: socket activation, a calling board's rlogin client, and
  # the Debian package built, checked and installed in a scratch root.
  need+=(systemd rsh-redone-client dpkg-dev lintian strace)
  # Door servers behind a balancer: HAProxy, as a process of the test's own.
  need+=(haproxy)
  # The guide's caller who receives with rz behind a telnet client.
  need+=(zssh)
fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

#!/usr/bin/env bash
# Builds the door and the node and starts a local call on the sample catalogue in examples/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
# Every installed target, so `cmake --install build/release` works after it.
cmake --build "$top/build/release" -j"$(nproc)"
cd "$top/examples"
# LOCAL as the only word: a second word would start auto-download mode with it.
exec "$top/build/release/tarnwick" LOCAL "$@"

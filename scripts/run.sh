#!/usr/bin/env bash
# Builds the door and starts a local call on the sample catalogue in examples/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build "$top/build/release" -j"$(nproc)" --target tarnwick
cd "$top/examples"
# LOCAL as the only word: a second word would start auto-download mode with it.
exec "$top/build/release/tarnwick" LOCAL "$@"

#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, and runs the example program on the
# default hives under ${XDG_DATA_HOME:-$HOME/.local/share}/varnoth/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"
MESKAR_LOG_LEVEL=${MESKAR_LOG_LEVEL:-error} "$root/build/tools/example/varnoth-example"

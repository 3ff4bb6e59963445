#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, and runs a short vreg session on the
# default hives under ${XDG_DATA_HOME:-$HOME/.local/share}/varnoth/: a key with values of three
# types is added, queried back, exported to a .reg file, and the file is shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"

vreg=$root/build/tools/vreg/vreg
export_file=${TMPDIR:-/tmp}/varnoth-session.reg
show() { printf '\n$ vreg %s\n' "$*"; "$vreg" "$@"; }
show add 'HKCU\Software\Varnoth\Session' /v Greeting /t REG_SZ /d 'Hello from libVarnoth' /f
show add 'HKCU\Software\Varnoth\Session' /v Count /t REG_DWORD /d 42 /f
show add 'HKCU\Software\Varnoth\Session' /v Blob /t REG_BINARY /d 00ff10ab /f
show query 'HKCU\Software\Varnoth\Session'
show export 'HKCU\Software\Varnoth\Session' "$export_file" /y
printf '\n$ cat %s\n' "$export_file"
iconv -f UTF-16LE -t UTF-8 "$export_file" | sed 's/^\xEF\xBB\xBF//; s/\r$//'

#!/usr/bin/env bash
# The main job: installs only what building needs, builds the library and vreg (no tests, no
# benchmarks), and runs a short vreg session on the default hives under
# ${XDG_DATA_HOME:-$HOME/.local/share}/varnoth/: a key with values of three types is added,
# queried back, exported to a .reg file, and the file is shown. Every command is printed first,
# quoted so that it can be pasted into bash.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-main

show() {
  printf '\n$'
  printf ' %q' "$@"
  printf '\n'
  "$@"
}

show "$root/scripts/setup.sh"
show cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOTH_TESTS=OFF -DVARNOTH_BENCH=OFF
show cmake --build "$build" -j "$(nproc)" --target Varnoth vreg

vreg=$build/tools/vreg/vreg
export_file=${TMPDIR:-/tmp}/varnoth-session.reg
show "$vreg" add 'HKCU\Software\Varnoth\Session' /v Greeting /t REG_SZ /d 'Hello from libVarnoth' /f
show "$vreg" add 'HKCU\Software\Varnoth\Session' /v Count /t REG_DWORD /d 42 /f
show "$vreg" add 'HKCU\Software\Varnoth\Session' /v Blob /t REG_BINARY /d 00ff10ab /f
show "$vreg" query 'HKCU\Software\Varnoth\Session'
show "$vreg" get 'HKCU\Software\Varnoth\Session' Greeting
show "$vreg" export 'HKCU\Software\Varnoth\Session' "$export_file" /y
printf '\n$ %s\n' "iconv -f UTF-16LE -t UTF-8 $(printf %q "$export_file")"
iconv -f UTF-16LE -t UTF-8 "$export_file" | sed 's/^\xEF\xBB\xBF//; s/\r$//'

cat <<MESSAGE

vreg is built at: $vreg
To install the library, its headers and vreg under a prefix (here ~/.local):
  cmake --install $(printf %q "$build") --prefix ~/.local
or build the Debian packages (libvarnoth0, libvarnoth-dev, vreg, vregedit) and install them:
  $(printf %q "$root/scripts/package.sh") --keep $(printf %q "${TMPDIR:-/tmp}/varnoth-debs")
  sudo apt install $(printf %q "${TMPDIR:-/tmp}/varnoth-debs")/*.deb
MESSAGE

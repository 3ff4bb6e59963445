#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then builds a tiny consumer against it twice:
# with find_package(Varnoth) and with pkg-config. Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
export MORV_BASE_HKCU_FULLPATH=$work/HKCU.plist MORV_DELTA_HKCU_FULLPATH=$work/HKCU_V1.plist MESKAR_LOG_LEVEL=off
export LD_LIBRARY_PATH=$work/prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

cmake -S "$here/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

export PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig
# shellcheck disable=SC2046
g++ -x c "$here/consumer/main.c" -x none $(pkg-config --cflags --libs varnoth) -o "$work/pkgconfig-consumer"
"$work/pkgconfig-consumer"
test -x "$work/prefix/bin/vreg"

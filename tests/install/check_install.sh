#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then builds a tiny consumer against it twice:
# with find_package(Varnoth) and, as a plain C program, with pkg-config. The consumer runs with no
# hive configured at all, as a newcomer's first program does. Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib=$work/prefix/lib
for private in "$lib"/libMeskar* "$work/prefix/include/meskar"; do
  if [[ -e $private ]]; then
    echo "check_install: the private runtime substitute was installed: $private" >&2
    exit 1
  fi
done
if nm -D --defined-only "$lib/libVarnoth.so" | grep -q ' ConvertMBSToWide'; then
  echo "check_install: libVarnoth exports the runtime substitute's names" >&2
  exit 1
fi
# Only the shared library is installed, and the C interface includes no Qt header: the .pc file
# asks for nothing more, so that a C program builds where Qt's development files are missing.
if grep -q '^Requires' "$lib/pkgconfig/varnoth.pc"; then
  echo "check_install: varnoth.pc requires other packages: $(grep '^Requires' "$lib/pkgconfig/varnoth.pc")" >&2
  exit 1
fi
for variable in MORV_HKLM_FULLPATH MORV_BASE_HKCU_FULLPATH MORV_DELTA_HKCU_FULLPATH MESKAR_MAIN_BUNDLE \
  MESKAR_HOST_APP_BUNDLE MESKAR_PRODUCT_IDENTITY XDG_DATA_HOME; do
  unset "$variable"
done
export HOME=$work/home MESKAR_LOG_LEVEL=off XDG_CONFIG_DIRS=$work/no-shared-folder
mkdir -p "$HOME"
export LD_LIBRARY_PATH=$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

cmake -S "$here/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

# The search path holds varnoth.pc alone: no Qt .pc file is there to be found.
export PKG_CONFIG_LIBDIR=$lib/pkgconfig
# shellcheck disable=SC2046
gcc "$here/consumer/main.c" $(pkg-config --cflags --libs varnoth) -o "$work/pkgconfig-consumer"
"$work/pkgconfig-consumer"
test -s "$HOME/.local/share/varnoth/HKCU_V1.plist"
# A log line names its source file relative to the source tree, never the builder's folders.
MORV_BASE_HKCU_FULLPATH='' MESKAR_LOG_LEVEL=error "$work/pkgconfig-consumer" 2>"$work/log" && exit 1
grep -q 'Fail to get base HKCU file' "$work/log"
if grep -qF "$(cd "$here/../.." && pwd)" "$work/log"; then
  echo "check_install: a log line shows the source folder: $(cat "$work/log")" >&2
  exit 1
fi
test -x "$work/prefix/bin/vreg"
test -f "$work/prefix/share/man/man1/vreg.1" -a -f "$work/prefix/share/man/man3/libvarnoth.3"
test -f "$work/prefix/share/bash-completion/completions/vreg"

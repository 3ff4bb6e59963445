#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, then checks the Python module two ways against
# it: as CMake installed it, and as `pip install .` of python/ builds it (pkg-config finding the
# installed libVarnoth), in a virtual environment, each importing winreg from where it was put.
# No network: the environment sees the interpreter's own setuptools, and takes wheel from
# Debian's wheel folder (python3-wheel-whl).
# Usage: check_pip_install.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build=$1
source=$2
python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
export MORV_HKLM_FULLPATH=$work/HKLM.plist MORV_BASE_HKCU_FULLPATH=$work/HKCU.plist
export MORV_DELTA_HKCU_FULLPATH=$work/HKCU_V1.plist MESKAR_LOG_LEVEL=off
unset PYTHONPATH
cd "$work"

check='
import sys, winreg, varnoth
assert winreg.__file__.startswith(sys.argv[1]), winreg.__file__
with winreg.CreateKey(winreg.HKEY_CURRENT_USER, r"Software\Installed") as key:
    winreg.SetValueEx(key, "From", 0, winreg.REG_SZ, sys.argv[2])
    assert winreg.QueryValueEx(key, "From") == (sys.argv[2], winreg.REG_SZ)
    winreg.FlushKey(key)
assert callable(varnoth.RegNotifyChangeKeyValue)
'
site=$(find "$work/prefix/lib" -maxdepth 3 -name site-packages -type d)
PYTHONPATH=$site "$python" -c "$check" "$site" cmake

"$python" -m venv --system-site-packages "$work/venv"
cp -r "$source/python" "$work/project"
pip=("$work/venv/bin/python" -m pip install --no-index --quiet --disable-pip-version-check)
"${pip[@]}" /usr/share/python-wheels/wheel-*.whl
PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig "${pip[@]}" --no-build-isolation "$work/project" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log" >&2; exit 1; }
"$work/venv/bin/python" -c "$check" "$work/venv" pip
grep -q '<string>pip</string>' "$MORV_DELTA_HKCU_FULLPATH"

#!/usr/bin/env bash
# Builds the Debian packages (libvarnoth0, libvarnoth-dev, vreg, vregedit, python3-varnoth) in a
# temporary copy of the source, checks them with lintian, unpacks them into a scratch root with
# dpkg -x, builds and runs a plain C program against what was unpacked with no hive configured,
# imports Python's winreg from the unpacked module, and runs the packages' autopkgtest scripts
# (debian/tests) against that root.
# Usage: scripts/package.sh [--keep DIR]   (--keep copies the built .deb files to DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep=""
if [[ "${1:-}" == "--keep" ]]; then
  keep=${2:?--keep needs a folder}
fi
"$root/scripts/setup.sh" --packaging

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -

echo "== dpkg-buildpackage -b -us -uc"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$(( $(nproc) < 8 ? $(nproc) : 8 ))" dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log" >&2
  exit 1
fi
grep -E '^dpkg-gensymbols: warning' "$work/build.log" >&2 || true

echo "== lintian (errors fail)"
lintian --fail-on error "$work"/*.changes

echo "== unpacked into a scratch root, a C consumer built and run"
scratch=$work/root
for deb in "$work"/*.deb; do
  dpkg -x "$deb" "$scratch"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=$scratch/usr/lib/$multiarch
test -f "$scratch/usr/share/man/man1/vreg.1.gz" -a -f "$scratch/usr/share/man/man3/libvarnoth.3.gz"
test -f "$scratch/usr/share/bash-completion/completions/vreg"
test -f "$scratch/usr/share/doc/libvarnoth0/copyright"
test -x "$scratch/usr/bin/vregedit" -a -f "$scratch/usr/share/applications/vregedit.desktop"
# The search path holds varnoth.pc alone: no Qt .pc file is there, as on a machine without Qt's
# development package.
export PKG_CONFIG_LIBDIR=$lib/pkgconfig
# shellcheck disable=SC2046
gcc -Wall -Werror "$root/tests/install/consumer/main.c" $(pkg-config --cflags --libs varnoth) -o "$work/consumer"
for variable in MORV_HKLM_FULLPATH MORV_BASE_HKCU_FULLPATH MORV_DELTA_HKCU_FULLPATH MESKAR_MAIN_BUNDLE \
  MESKAR_HOST_APP_BUNDLE MESKAR_PRODUCT_IDENTITY XDG_DATA_HOME; do
  unset "$variable"
done
# The machine's shared hive folder stays out of reach: the scratch root's.
export HOME=$work/home LD_LIBRARY_PATH=$lib XDG_CONFIG_DIRS=$scratch/etc/xdg
mkdir -p "$HOME"
"$work/consumer"
"$scratch/usr/bin/vreg" query HKLM >/dev/null

echo "== Python: winreg from the unpacked python3-varnoth, and the README's session"
export PYTHONPATH=$scratch/usr/lib/python3/dist-packages
/usr/bin/python3 -c '
import winreg
with winreg.OpenKey(winreg.HKEY_CURRENT_USER, r"Software\Consumer") as key:
    assert winreg.QueryValueEx(key, "V") == (5, winreg.REG_DWORD)
assert winreg.__file__.startswith("'"$scratch"'"), winreg.__file__
'
sed -n '/^## Python: `winreg`$/,/^## Where/p' "$root/README.md" >"$work/readme_session.txt"
/usr/bin/python3 -m doctest "$work/readme_session.txt"
unset PYTHONPATH

echo "== autopkgtest (debian/tests) against the unpacked packages"
test -d "$scratch/etc/xdg/varnoth"
for test in $(sed -n 's/^Tests: *//p' "$root/debian/tests/control"); do
  echo "-- $test"
  tmp=$(mktemp -d "$work/autopkgtest-XXXX")
  (cd "$work/src" && PATH=$scratch/usr/bin:$PATH AUTOPKGTEST_TMP=$tmp "$work/src/debian/tests/$test")
done

if [[ -n $keep ]]; then
  mkdir -p "$keep"
  cp "$work"/*.deb "$keep"/
  echo "packages copied to $keep"
fi
echo "== packages built, installed and linked"

#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks for the chosen job.
# Usage: scripts/setup.sh [--tests | --packaging]
#   (nothing)     what building the library and vreg needs: the main job
#   --tests       adds the test, benchmark and fuzzing packages (and Python's, for the winreg module)
#   --packaging   adds what building and checking the Debian packages needs
set -euo pipefail

packages=(cmake pkg-config g++ qt6-base-dev libpugixml-dev)
case "${1:-}" in
  "") ;;
  --tests) packages+=(libplist-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev python3-dev
    python3-venv python3-setuptools-whl python3-wheel-whl) ;;
  --packaging) packages+=(debhelper devscripts lintian dpkg-dev fakeroot dh-python python3-dev) ;;
  *) echo "setup: unknown mode $1 (--tests or --packaging)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

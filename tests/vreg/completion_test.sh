#!/usr/bin/env bash
# The bash completion of vreg, driven as bash drives it, on hives in a temporary folder.
# Usage: completion_test.sh VREG COMPLETION_FILE
set -euo pipefail
vreg=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data MESKAR_LOG_LEVEL=off
unset MORV_HKLM_FULLPATH MORV_BASE_HKCU_FULLPATH MORV_DELTA_HKCU_FULLPATH MESKAR_MAIN_BUNDLE MESKAR_HOST_APP_BUNDLE \
  MESKAR_PRODUCT_IDENTITY
mkdir -p "$work/bin"
ln -s "$vreg" "$work/bin/vreg"
export PATH=$work/bin:$PATH
vreg add 'HKCU\Software\Alpha' >/dev/null
vreg add 'HKCU\Software\Also\Deep' >/dev/null
vreg add 'HKCU\Software\Beta' >/dev/null
# shellcheck disable=SC1090
source "$2"
status=0
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vreg
  local IFS='|'
  echo "${COMPREPLY[*]}"
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "completing '$*': got '$got', expected '$want'" >&2
    status=1
  fi
}
expect 'query' vreg qu
expect 'HKCU\' vreg query hkc
expect 'HKEY_CURRENT_USER\|HKEY_LOCAL_MACHINE\' vreg query HKEY_
expect 'HKCU\Software\ALPHA\|HKCU\Software\ALSO\' vreg query 'HKCU\Software\al'
expect 'HKCU\Software\ALSO\DEEP\' vreg delete 'HKCU\Software\ALSO\'
expect '/v|/ve|/va' vreg delete 'HKCU\Software' /v
expect 'REG_DWORD' vreg add 'HKCU\X' /t REG_D
expect '--lossy' vreg export 'HKCU\X' --l
exit $status

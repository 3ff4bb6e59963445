#!/usr/bin/env bash
# The machine hive shared by the machine's users, used as an installer uses it: root writes it in
# machine-edit mode, another user (nobody) reads it and cannot change it; where there is no shared
# file and none can be made, a user's machine hive is their own file; and a user whose home folder
# does not exist is told why nothing is saved, the home never made. Needs root (exit 77 without).
# Usage: machine_hive.sh VREG
set -euo pipefail
vreg=$1
if [[ $(id -u) != 0 ]]; then
  echo "machine_hive: needs root to act as another user" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
for variable in MORV_HKLM_FULLPATH MORV_BASE_HKCU_FULLPATH MORV_DELTA_HKCU_FULLPATH MESKAR_MAIN_BUNDLE \
  MESKAR_HOST_APP_BUNDLE MESKAR_PRODUCT_IDENTITY XDG_DATA_HOME QUARN_MORV_LMEDITMODE; do
  unset "$variable"
done
export XDG_CONFIG_DIRS=$work/xdg HOME=$work/root-home MESKAR_LOG_LEVEL=off
mkdir -p -m 755 "$work/xdg/varnoth" "$HOME"
hive=$work/xdg/varnoth/HKLM.plist
fail() {
  echo "machine_hive: $*" >&2
  exit 1
}
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups env -i XDG_CONFIG_DIRS="$XDG_CONFIG_DIRS" \
    MESKAR_LOG_LEVEL=off "$@"
}

"$vreg" --machine-edit add 'HKLM\Software\Installer' /v Dir /d /opt/app >/dev/null
test -f "$hive" || fail "root's machine-edit run did not write $hive"
[[ $(stat -c %a "$hive") == 644 ]] || fail "$hive is mode $(stat -c %a "$hive"), not readable by every user"
[[ $(as_nobody "$vreg" get 'HKLM\Software\Installer' Dir) == /opt/app ]] || fail "nobody does not read root's value"

before=$(sha256sum "$hive")
as_nobody "$vreg" add 'HKLM\Software\Installer' /v Dir /d /tmp/other /f 2>"$work/err" && fail "nobody changed the machine hive"
grep -q 'the machine hive is read-only: use --machine-edit' "$work/err" || fail "$(cat "$work/err")"
as_nobody "$vreg" --machine-edit add 'HKLM\Software\Installer' /v Dir /d /tmp/other /f 2>"$work/err" &&
  fail "nobody saved the machine hive in machine-edit mode"
grep -q 'could not be saved' "$work/err" || fail "$(cat "$work/err")"
[[ $(sha256sum "$hive") == "$before" ]] || fail "nobody's attempts changed $hive"

# No shared file, and nobody cannot make one: nobody's machine hive is their own file.
rm "$hive"
mkdir -m 700 "$work/nobody-home"
chown nobody:nogroup "$work/nobody-home"
setpriv --reuid=nobody --regid=nogroup --clear-groups env -i XDG_CONFIG_DIRS="$XDG_CONFIG_DIRS" MESKAR_LOG_LEVEL=off \
  HOME="$work/nobody-home" "$vreg" --machine-edit add 'HKLM\Software\Own' /v V /d mine >/dev/null
test -f "$work/nobody-home/.local/share/varnoth/HKLM.plist" || fail "nobody's own machine hive was not made"
test ! -e "$hive" || fail "nobody made the shared file"

# nobody's home in the password database (/nonexistent) does not exist: nothing of theirs is saved.
home=$(getent passwd nobody | cut -d: -f6)
if [[ ! -e $home ]]; then
  as_nobody "$vreg" add 'HKCU\Software\T' /v V /d 1 2>"$work/err" && fail "a hive without a home folder was saved"
  grep -q "could not be saved: .*(the home folder $home does not exist)" "$work/err" || fail "$(cat "$work/err")"
  as_nobody "$vreg" query 'HKCU\Software' 2>"$work/err" && fail "a query without a home folder succeeded"
  grep -q "(the home folder $home does not exist)" "$work/err" || fail "$(cat "$work/err")"
  test ! -e "$home" || fail "the home folder $home was made"
fi
echo "machine_hive: shared machine hive written by root, read and not written by nobody"

#!/usr/bin/env bash
# The bash completion of vreg, on hives in a temporary folder: through an interactive bash whose
# keys are typed in a terminal (tmux), so that readline's own quoting is what is checked and each
# completed line is run with Enter; and through calls of the completion function for the rest.
# Usage: completion_test.sh VREG COMPLETION_FILE
set -euo pipefail
vreg=$1
completion=$2
work=$(mktemp -d)
trap 'tmux -L "vreg-completion-$$" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CONFIG_DIRS=$work/xdg MESKAR_LOG_LEVEL=off
unset MORV_HKLM_FULLPATH MORV_BASE_HKCU_FULLPATH MORV_DELTA_HKCU_FULLPATH MESKAR_MAIN_BUNDLE MESKAR_HOST_APP_BUNDLE \
  MESKAR_PRODUCT_IDENTITY
mkdir -p "$work/bin"
ln -s "$vreg" "$work/bin/vreg"
export PATH=$work/bin:$PATH
vreg add 'HKCU\Software\Alpha' /v Marker /d found-alpha >/dev/null
vreg add 'HKCU\Software\Also\Deep' >/dev/null
vreg add 'HKCU\Software\Beta' >/dev/null
vreg add 'HKCU\Software\Vendor Name\App' /v Marker /d found-app >/dev/null
status=0

# ---- In a terminal: what readline inserts, and that Enter then runs it.
if command -v tmux >/dev/null; then
  tmuxc() { tmux -L "vreg-completion-$$" "$@"; }
  cat >"$work/bashrc" <<RC
PS1='READY\$ '
PS2='CONTINUED> '
source '$completion'
RC
  tmuxc new-session -d -x 220 -y 50 "env PATH='$PATH' XDG_DATA_HOME='$XDG_DATA_HOME' XDG_CONFIG_DIRS='$XDG_CONFIG_DIRS' MESKAR_LOG_LEVEL=off bash --noprofile --rcfile '$work/bashrc' -i"
  wait_for() {  # text on screen, within five seconds
    local i
    for ((i = 0; i < 50; i++)); do
      tmuxc capture-pane -p -S -50 | grep -qF -- "$1" && return 0
      sleep 0.1
    done
    return 1
  }
  wait_for 'READY$' || { echo "the interactive bash did not start" >&2; exit 1; }
  complete_in_terminal() {  # typed text, what the line must read after TAB, a marker the run prints
    local typed=$1 want=$2 marker=$3
    tmuxc send-keys -l -- "$typed"
    tmuxc send-keys Tab
    sleep 0.3
    if ! wait_for "READY\$ $want"; then
      echo "terminal: '$typed' + TAB: expected the line '$want', the screen shows:" >&2
      tmuxc capture-pane -p | grep 'READY\$' | tail -n 1 >&2
      status=1
    fi
    tmuxc send-keys -l -- " /v Marker"
    tmuxc send-keys Enter
    if ! wait_for "$marker"; then
      echo "terminal: '$want /v Marker' did not run on Enter:" >&2
      tmuxc capture-pane -p | tail -n 5 >&2
      status=1
    fi
    tmuxc send-keys C-c
    tmuxc send-keys -l -- "clear"
    tmuxc send-keys Enter
    sleep 0.2
  }
  complete_in_terminal "vreg query 'HKCU\\Software\\alp" "vreg query 'HKCU\\Software\\ALPHA\\'" 'found-alpha'
  complete_in_terminal 'vreg query "HKCU\Software\alp' 'vreg query "HKCU\\Software\\ALPHA\\"' 'found-alpha'
  complete_in_terminal 'vreg query HKCU\\Software\\alp' 'vreg query HKCU\\Software\\ALPHA\\' 'found-alpha'
  complete_in_terminal "vreg query 'HKCU\\Software\\Vendor Name\\a" "vreg query 'HKCU\\Software\\Vendor Name\\APP\\'" 'found-app'
  complete_in_terminal 'vreg query HKCU\\Software\\Vendor\ Name\\a' 'vreg query HKCU\\Software\\Vendor\ Name\\APP\\' 'found-app'
  tmuxc send-keys -l -- "complete -p vreg"
  tmuxc send-keys Enter
  wait_for 'complete -F _vreg vreg' || { echo "complete -p vreg does not show the completion" >&2; status=1; }
else
  echo "completion_test: tmux is missing: the terminal cases did not run" >&2
  status=1
fi

# ---- The function itself, for what needs no terminal.
# shellcheck disable=SC1090
source "$completion"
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
expect 'HKCR\\|HKCU\\' vreg query hkc
expect 'HKCR\' vreg query "'hkcr"
expect 'HKEY_CLASSES_ROOT\\|HKEY_CURRENT_USER\\|HKEY_LOCAL_MACHINE\\' vreg query HKEY_
expect 'HKCU\Software\ALPHA\|HKCU\Software\ALSO\' vreg query "'HKCU\\Software\\al"
expect 'HKCU\\Software\\ALSO\\DEEP\\' vreg delete 'HKCU\\Software\\ALSO\\'
expect '/v|/ve|/va' vreg delete 'HKCU\Software' /v
expect 'REG_DWORD' vreg add 'HKCU\X' /t REG_D
expect '--lossy' vreg export 'HKCU\X' --l
expect '--strict' vreg import --st
exit $status

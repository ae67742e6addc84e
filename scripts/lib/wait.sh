# SPDX-License-Identifier: MIT
# Sourced by the scripts: `wait_for SECONDS COMMAND...` runs the command every 0.2 s until it
# succeeds; returns 1 once SECONDS have passed without success.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

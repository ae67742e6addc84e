# SPDX-License-Identifier: MIT
# Sourced by the scripts: `stage NAME COMMAND...` runs one stage, prints its time, and keeps a
# summary that `stage_summary` prints at the end.
_stage_lines=()
_stage_start_all=$(date +%s)

stage() {
  local name=$1; shift
  local start end
  start=$(date +%s)
  echo "== $name"
  "$@"
  end=$(date +%s)
  echo "== $name: $((end - start)) s"
  _stage_lines+=("$(printf '%6d s  %s' $((end - start)) "$name")")
}

stage_summary() {
  echo "== stage times"
  printf '%s\n' "${_stage_lines[@]}"
  echo "== all stages: $(($(date +%s) - _stage_start_all)) s"
}

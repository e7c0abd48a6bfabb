#!/usr/bin/env bash
# The man pages format without a single warning under groff (every warning switched on) and mandoc's
# lint.
#   man_lint.sh PAGE...
source "$(dirname "$0")/common.sh"
status=0
for page in "$@"; do
  for linter in "groff -man -ww -z" "mandoc -T lint -W warning"; do
    # shellcheck disable=SC2086
    report=$($linter "$page" 2>&1) || true
    if [[ -n $report ]]; then
      echo "FAIL: $linter $(basename "$page"):"$'\n'"$report" >&2
      status=1
    fi
  done
done
exit $status

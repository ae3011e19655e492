#!/usr/bin/env bash
# expect-output.sh REGEX COMMAND [ARG...]
#
# Runs a test's command with its standard error joined to its output, shows
# that output as it comes, and passes only when the command exits with status
# 0 AND the output matches REGEX (an extended regular expression, matched
# across lines). ctest's PASS_REGULAR_EXPRESSION alone would let the output
# decide and ignore a crash or a failing exit status after the match.
set -uo pipefail

if (($# < 2)); then
  echo "usage: $0 REGEX COMMAND [ARG...]" >&2
  exit 2
fi
regex=$1
shift

log=$(mktemp)
trap 'rm -f "$log"' EXIT

"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

if ((status != 0)); then
  echo "expect-output: '$1' exited with status $status" >&2
  exit 1
fi
if ! [[ $(<"$log") =~ $regex ]]; then
  echo "expect-output: the output of '$1' does not match: $regex" >&2
  exit 1
fi

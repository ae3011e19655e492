#!/usr/bin/env bash
# check_command_line.sh HOST
#
# The headless host's command line as a user meets it: --help prints the
# whole usage, every option the host accepts included, on standard output
# and exits with 0 without loading anything; a line it cannot use (an
# unknown option, a missing value) exits non-zero with the reason and the
# usage on standard error and nothing on standard output.
set -uo pipefail

host=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Every option the parser takes; the usage must name each one.
options=(--plugin --tracks --rates --block-size --blocks --realtime --record --takes --settle
  --receive-at --cycles --skip-state --help)

for asked in "--help" "-h" "--tracks A,B --help" "--plugin /nowhere.vst3 --bogus 1 --help"; do
  # shellcheck disable=SC2086 # the words are the command line
  "$host" $asked >"$work/out" 2>"$work/err"
  status=$?
  ((status == 0)) || fail "'$asked' exited with $status"
  [[ -s "$work/err" ]] && fail "'$asked' wrote to standard error: $(<"$work/err")"
  grep -q '^usage: ravelto-test-host ' "$work/out" || fail "'$asked' printed no usage line"
  for option in "${options[@]}"; do
    grep -q -e "$option" "$work/out" || fail "'$asked': the usage does not name $option"
  done
done

for line in "--bogus" "--plugin /nowhere.vst3 --bogus" "--plugin" "--tracks A" "--plugin /nowhere.vst3 --blocks 0"; do
  # shellcheck disable=SC2086
  "$host" $line >"$work/out" 2>"$work/err"
  status=$?
  ((status != 0)) || fail "'$line' exited with 0"
  [[ -s "$work/out" ]] && fail "'$line' wrote to standard output: $(<"$work/out")"
  grep -q '^usage: ravelto-test-host ' "$work/err" || fail "'$line' put no usage on standard error"
done
"$host" --plugin /nowhere.vst3 --bogus >/dev/null 2>"$work/err"
grep -q 'unknown option --bogus' "$work/err" || fail "an unknown option is not named: $(<"$work/err")"

if ((failures == 0)); then
  echo "command line ok"
fi
exit $((failures == 0 ? 0 : 1))

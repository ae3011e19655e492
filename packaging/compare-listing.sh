#!/usr/bin/env bash
# compare-listing.sh EXPECTED WHAT < LISTING
#
# Compares a tree's listing with packaging/installed-files.txt. LISTING has
# one "MODE PATH" line per entry, MODE as `ls -l` writes it (-rwxr-xr-x,
# drwxr-xr-x, lrwxrwxrwx) and PATH relative to the tree's top; directories
# are left out of the comparison, anything else (a link too) is a file.
# Passes only when the files are exactly the expected ones and a file is
# executable by its owner exactly when the list marks it "x". WHAT names the
# tree in the messages. Prints "LISTING ok WHAT: N files" on success.
set -euo pipefail
expected=$1 what=$2

declare -A want=() seen=()
while read -r kind path; do
  [[ -z $kind || $kind == \#* ]] && continue
  [[ $kind == x || $kind == - ]] || { echo "compare-listing: bad line in $expected: $kind $path" >&2; exit 2; }
  want[$path]=$kind
done <"$expected"

problems=()
while read -r mode path; do
  [[ -z $mode || $mode == d* ]] && continue
  path=${path#./}
  if [[ -z ${want[$path]+set} ]]; then
    problems+=("unexpected file: $path ($mode)")
    continue
  fi
  seen[$path]=1
  [[ $mode == -* ]] || problems+=("not a plain file: $path ($mode)")
  if [[ ${want[$path]} == x && ${mode:3:1} != x ]]; then
    problems+=("not executable: $path ($mode)")
  elif [[ ${want[$path]} == - && ${mode:3:1} == x ]]; then
    problems+=("executable, but data: $path ($mode)")
  fi
done
for path in "${!want[@]}"; do
  [[ -n ${seen[$path]+set} ]] || problems+=("missing: $path")
done

if ((${#problems[@]})); then
  echo "LISTING FAILED $what:"
  printf '  %s\n' "${problems[@]}"
  exit 1
fi
echo "LISTING ok $what: ${#want[@]} files"

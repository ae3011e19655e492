#!/bin/sh
# check_test_seam_exports.sh TEST-LIBRARY SHIPPED-BINARY... — the headless
# host's seam must be a dynamic symbol of the test build and of none of the
# shipped binaries. nm must read every file: a wrong path never passes.
seam=ravelto_test_seam_receive
[ "$#" -ge 2 ] || { echo "usage: $0 TEST-LIBRARY SHIPPED-BINARY..." >&2; exit 2; }
exports() {
  if ! symbols=$(nm -D --defined-only "$1" 2>&1); then
    printf 'nm failed on %s:\n%s\n' "$1" "$symbols" >&2
    exit 1
  fi
  printf '%s\n' "$symbols" | awk '{ print $NF }' | grep -qx "$seam"
}
test_library=$1
shift
if ! exports "$test_library"; then
  echo "FAIL: the test build $test_library does not export $seam" >&2
  exit 1
fi
echo "$test_library: exports $seam"
for binary in "$@"; do
  if exports "$binary"; then
    echo "FAIL: the shipped $binary exports $seam" >&2
    exit 1
  fi
  echo "$binary: no $seam"
done

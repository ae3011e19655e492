#!/bin/sh
# check_no_undefined_symbols.sh LIBRARY... — fails when ldd cannot inspect a
# library (a wrong path must not pass) or reports an undefined symbol in it.
[ "$#" -gt 0 ] || { echo "no library given" >&2; exit 2; }
for library in "$@"; do
  if ! report=$(ldd -r "$library" 2>&1); then
    printf 'ldd failed on %s:\n%s\n' "$library" "$report" >&2
    exit 1
  fi
  if printf '%s\n' "$report" | grep -i 'undefined symbol'; then
    printf '%s has undefined symbols\n' "$library" >&2
    exit 1
  fi
  echo "$library: no undefined symbols"
done

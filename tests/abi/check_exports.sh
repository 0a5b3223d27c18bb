#!/bin/sh
# Compares the dynamic symbols that the shared library defines with the
# checked-in list of exported names.  A leaked internal name or a missing
# exported call fails the test; the difference is printed.
set -eu
lib=$1
expected=$2
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' \
  | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | LC_ALL=C sort -u > "$actual"
if ! LC_ALL=C sort -u "$expected" | diff -u - "$actual"; then
  echo "exported symbols differ from $expected ('-' missing, '+' unexpected)" >&2
  exit 1
fi

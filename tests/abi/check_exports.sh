#!/bin/sh
# Compares the dynamic symbols that the shared library defines with the
# checked-in list of exported names, and with the calls the public header
# declares.  A leaked internal name, a missing exported call or a declared
# call without a definition fails the test; the difference is printed.
set -eu
lib=$1
expected=$2
header=$3
actual=$(mktemp)
declared=$(mktemp)
trap 'rm -f "$actual" "$declared"' EXIT
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' \
  | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | LC_ALL=C sort -u > "$actual"
status=0
if ! LC_ALL=C sort -u "$expected" | diff -u - "$actual"; then
  echo "exported symbols differ from $expected ('-' missing, '+' unexpected)" >&2
  status=1
fi
sed -n 's/^TL_EXPORT [^(]*[ *]\([A-Za-z_0-9]*\)(.*/\1/p' "$header" | LC_ALL=C sort -u > "$declared"
if ! diff -u "$declared" "$actual"; then
  echo "calls declared in $header differ from the exported symbols ('-' declared only)" >&2
  status=1
fi
exit $status

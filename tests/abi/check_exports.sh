#!/bin/sh
# Compares the dynamic symbols that the shared library defines with the
# checked-in list of exported names, and with what the public interfaces
# declare: the calls and variables of the C header and, when the Fortran
# include file is given, the Fortran entries it declares EXTERNAL (exported
# under gfortran's names: lower case with a trailing underscore).  A leaked
# internal name, a missing exported call or a declared call without a
# definition fails the test; the difference is printed.
#
#   check_exports.sh LIBRARY EXPORTS_LIST HEADER [FORTRAN_INCLUDE]
#
# EXPORTS_LIST and HEADER may each name several files, separated by colons
# (a flavour of the library that exports more than the common list).
set -eu
lib=$1
expected=$2
header=$3
fortran_include=${4:-}
actual=$(mktemp)
declared=$(mktemp)
trap 'rm -f "$actual" "$declared"' EXIT
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' \
  | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | LC_ALL=C sort -u > "$actual"
status=0
# each_file LIST: the files of a colon-separated list, one a line.
each_file() { printf '%s\n' "$1" | tr ':' '\n'; }
if ! each_file "$expected" | xargs cat | LC_ALL=C sort -u | diff -u - "$actual"; then
  echo "exported symbols differ from $expected ('-' missing, '+' unexpected)" >&2
  status=1
fi
{
  for h in $(each_file "$header"); do
    sed -n 's/^TL_EXPORT [^(]*[ *]\([A-Za-z_0-9]*\)(.*/\1/p' "$h"
    sed -n 's/^TL_EXPORT extern [^(;]*[ *]\([A-Za-z_0-9]*\);.*/\1/p' "$h"
  done
  if [ -n "$fortran_include" ]; then
    sed -n 's/^ *EXTERNAL \([A-Z_0-9]*\) *$/\1_/p' "$fortran_include" | tr 'A-Z' 'a-z'
  fi
} | LC_ALL=C sort -u > "$declared"
if ! diff -u "$declared" "$actual"; then
  echo "calls declared in $header ${fortran_include} differ from the exported symbols ('-' declared only)" >&2
  status=1
fi
exit $status

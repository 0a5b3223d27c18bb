#!/bin/sh
# Runs a program that must end with a given exit status and write exactly
# the expected text on its standard error stream.
#
#   expect_exit.sh STATUS EXPECTED_STDERR PROGRAM [ARGS...]
set -u
want_status=$1
expected=$2
shift 2
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$@" 2>"$err"
status=$?
if [ "$status" -ne "$want_status" ]; then
  echo "exit status $status, expected $want_status" >&2
  cat "$err" >&2
  exit 1
fi
if ! diff -u "$expected" "$err"; then
  echo "standard error differs from $expected" >&2
  exit 1
fi

#!/usr/bin/env bash
# Runs every workload (classic and enhanced) beside its reference and prints one line per
# workload ("name seconds bytes key=value ..."), the library's line with the
# ratio to its reference and whether the target is met.  See README.md.
#
#   bench/run_benchmarks.sh BUILD_DIR [WORKLOAD...]
#
# The files go to TELVAR_BENCH_DIR when it is set, otherwise to a fresh
# directory under BUILD_DIR that is removed afterwards.
set -euo pipefail
build=${1:?usage: run_benchmarks.sh BUILD_DIR [WORKLOAD...]}
shift
compare="$build/bench/telvar_bench_compare"
[ -x "$compare" ] || { echo "no $compare: build with -DTELVAR_BENCH=ON" >&2; exit 1; }

if [ -n "${TELVAR_BENCH_DIR:-}" ]; then
  dir=$TELVAR_BENCH_DIR
  mkdir -p "$dir"
else
  dir=$(mktemp -d "$build/bench-files.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi

fstype=$(findmnt -n -o FSTYPE --target "$dir" 2>/dev/null || stat -f -c %T "$dir")
echo "# files in $dir ($fstype); median of 5 runs, library and reference alternating"
"$compare" --dir "$dir" "$@"

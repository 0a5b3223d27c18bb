#!/usr/bin/env bash
# The parallel workloads beside raw parallel HDF5: 4 processes writing and
# reading back disjoint quarters of a 1 GiB float variable (contiguous and
# chunked, collective and independent), then the scaling from 1 to 4
# processes beside the serial library writing the whole variable alone.
# Each run is one mpirun of one program; the library and its reference
# alternate run by run after one untimed pair, and the medians are printed
# with the fastest and slowest run:
#
#   name seconds bytes MB/s=... processes=N fastest=... slowest=...
#        [vs=REFERENCE ratio=OURS/REFERENCE target=... met=...]
#
# Before each run the page cache's dirty pages are written out (sync,
# outside the clock), so that the write-back of one run's 1 GiB does not
# fall into the next run's clock.
#
#   bench/mpi/run_parallel.sh BUILD_DIR
#
# The files go to TELVAR_BENCH_DIR when it is set, otherwise to a fresh
# directory under BUILD_DIR that is removed afterwards; TELVAR_BENCH_RUNS
# sets the number of timed runs (7).
set -euo pipefail
build=${1:?usage: run_parallel.sh BUILD_DIR}
programs=$build/bench/mpi
for p in telvar_par_bench telvar_par_baseline telvar_par_serial; do
  [ -x "$programs/$p" ] || { echo "no $programs/$p: build with -DTELVAR_MPI=ON" >&2; exit 1; }
done
runs=${TELVAR_BENCH_RUNS:-7}
target=1.05
if [ -n "${TELVAR_BENCH_DIR:-}" ]; then
  dir=$TELVAR_BENCH_DIR
  mkdir -p "$dir"
else
  dir=$(mktemp -d "$build/par-bench-files.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
samples=$dir/samples

# run SIDE N WORKLOAD: one run; appends "SIDE N WORKLOAD write read bytes".
run() {
  local side=$1 n=$2 workload=$3 line
  sync
  case $side in
    telvar) line=$(mpirun --oversubscribe -np "$n" "$programs/telvar_par_bench" "$workload" "$dir") ;;
    raw) line=$(mpirun --oversubscribe -np "$n" "$programs/telvar_par_baseline" "$workload" "$dir") ;;
    serial) line=$("$programs/telvar_par_serial" "$workload" "$dir") ;;
  esac
  set -- $line
  echo "$side $n $1 $3 $4 $5" >> "$samples"
}

# pairs N WORKLOAD SIDE...: an untimed round, then the timed rounds, the
# sides alternating within each round.
pairs() {
  local n=$1 workload=$2 side round
  shift 2
  for side in "$@"; do run "$side" "$n" "$workload"; done
  : > "$samples"
  for ((round = 0; round < runs; round++)); do
    for side in "$@"; do run "$side" "$n" "$workload"; done
  done
}

# median SIDE N WORKLOAD FIELD: the median seconds (FIELD 4 write, 5 read).
median() {
  awk -v s="$1" -v n="$2" -v w="$3" -v f="$4" '$1 == s && $2 == n && $3 == w { print $f }' \
    "$samples" | sort -g | awk '{ v[NR] = $1 } END {
      if (NR == 0) exit 1
      print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# extreme SIDE N WORKLOAD FIELD min|max: the fastest or slowest seconds.
extreme() {
  awk -v s="$1" -v n="$2" -v w="$3" -v f="$4" '$1 == s && $2 == n && $3 == w { print $f }' \
    "$samples" | sort -g | { [ "$5" = min ] && head -n 1 || tail -n 1; }
}

# line NAME SIDE N WORKLOAD FIELD [REFERENCE_NAME REFERENCE_SIDE]: the
# medians of a side (and its reference's), with the side's extremes.
line() {
  local name=$1 side=$2 n=$3 workload=$4 field=$5 bytes seconds
  bytes=$(awk 'NR == 1 { print $6 }' "$samples")
  seconds=$(median "$side" "$n" "$workload" "$field")
  local text
  text=$(awk -v name="$name" -v s="$seconds" -v b="$bytes" -v n="$n" \
    -v lo="$(extreme "$side" "$n" "$workload" "$field" min)" \
    -v hi="$(extreme "$side" "$n" "$workload" "$field" max)" \
    'BEGIN { printf "%s %.4f %d MB/s=%.0f processes=%d fastest=%.4f slowest=%.4f",
             name, s, b, b / s / 1e6, n, lo, hi }')
  if [ $# -gt 5 ]; then
    local reference
    reference=$(median "$7" "$n" "$workload" "$field")
    text+=$(awk -v s="$seconds" -v r="$reference" -v ref="$6" -v t="$target" \
      'BEGIN { ratio = s / r; printf " vs=%s ratio=%.3f target=<=%s met=%s",
               ref, ratio, t, (ratio <= t) ? "yes" : "NO" }')
  fi
  echo "$text"
}

fstype=$(findmnt -n -o FSTYPE --target "$dir" 2>/dev/null | head -n 1 || stat -f -c %T "$dir")
echo "# files in $dir ($fstype); median of $runs runs, library and reference alternating"
met=0
total=0
for workload in par-contiguous-collective par-contiguous-independent par-chunked-collective \
                par-chunked-independent; do
  : > "$samples"
  pairs 4 "$workload" telvar raw
  for op in write read; do
    field=4
    [ $op = read ] && field=5
    result=$(line "$workload-$op" telvar 4 "$workload" $field "raw-$workload-$op" raw)
    echo "$result"
    line "raw-$workload-$op" raw 4 "$workload" $field
    total=$((total + 1))
    case $result in *met=yes) met=$((met + 1)) ;; esac
  done
done
echo "# $met of $total targets met"

echo "# scaling: the whole variable written and read back by 1 to 4 processes (contiguous, collective)"
for n in 1 2 3 4; do
  : > "$samples"
  pairs "$n" par-contiguous-collective telvar raw
  for op in write read; do
    field=4
    [ $op = read ] && field=5
    line "scaling-$op" telvar "$n" par-contiguous-collective $field "raw-scaling-$op" raw
  done
done
: > "$samples"
pairs 1 serial-contiguous serial
line "serial-library-write" serial 1 serial-contiguous 4
line "serial-library-read" serial 1 serial-contiguous 5

#!/bin/sh
# Runs every fuzz target of a fuzz build for SECONDS each, starting from the
# committed seed corpus.  Runs of a minute or more keep the corpus they grow
# in the build folder for the next run; shorter ones start from the seeds
# alone each time, since libFuzzer replays a whole corpus before its time
# limit counts.  SECONDS 0 (the test suite's run) replays the committed
# corpus once and mutates nothing: a gate must give the same answer on
# every machine, while a random search may stumble, on any run, on one of
# the HDF5 faults that tests/fuzz/hdf5_faults keeps.  Prints one line per
# target, "PASS NAME (N runs)" or "FAIL NAME (see LOG)", and exits non-zero
# when a target finds a crash.
set -eu
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
status=0
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  if [ "$seconds" -ge 60 ]; then
    corpus="$build/fuzz-corpus/$name"
  else
    corpus="$build/fuzz-quick/$name"
    rm -rf "$corpus"
  fi
  mkdir -p "$corpus"
  [ -d "$here/corpus/$name" ] && cp -n "$here/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  log="$build/$name.log"
  max_len=4096
  options=""
  case "$name" in
    *_enhanced|fuzz_tool)
      # HDF5's free lists hand blocks on between owners: their leaks are
      # told apart by full stacks (tests/fuzz/lsan_hdf5.supp).
      options="fast_unwind_on_malloc=0"
      case "$name" in fuzz_mutate_enhanced|fuzz_tool) max_len=32768 ;; esac ;;
  esac
  if [ "$seconds" -eq 0 ]; then
    limit="-runs=0"
  else
    limit="-max_total_time=$seconds"
  fi
  if ! ASAN_OPTIONS="${ASAN_OPTIONS:-}${options:+:$options}" \
       LSAN_OPTIONS="suppressions=$here/lsan_hdf5.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
       "$target" "$limit" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -len_control=0 \
       -artifact_prefix="$build/$name-" "$corpus" > "$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "FAIL $name (see $log)"
    status=1
  else
    runs=$(grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1 | sed -E 's/^#([0-9]+).*/\1/')
    echo "PASS $name (${runs:-?} runs)"
  fi
done
exit $status

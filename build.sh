#!/usr/bin/env bash
# The one entry point for building, testing and benchmarking Telvar.
#
#   ./build.sh demo [--mpi]         set up, build the library, the command and
#                                   the example, run the example
#   ./build.sh test [--sanitize] [--large] [--no-fuzz] [--mpi] [--tsan] [--no-tsan]
#                                   set up, build, run the test suite
#   ./build.sh bench [--mpi] [WORKLOAD...]
#                                   set up, build optimised, run the benchmarks
#                                   (only those named; chunk-sweep: the sweep of
#                                   chunk sizes, not in the default run)
#   ./build.sh fuzz SECONDS         build the fuzz targets with clang and run each
#   ./build.sh install [--debug] [--mpi] PREFIX
#                                   set up, build, install into PREFIX (stripped
#                                   Release build; --debug keeps the symbols)
#
# "Set up" installs the Debian packages that are missing (nothing when all
# are present) and configures the build folder on first use.  Build output
# goes to a log in the build folder; what each step does is said on one
# line, and test ends with one line: N passed, M failed.  The test run
# builds the parallel flavour (libtelvar_mpi) beside the serial library and
# runs its suite under mpirun after the serial one (with --sanitize, with
# leak reports off: MPI's own allocations are not this project's), then
# the tests of threads calling at once (label threads) built with
# ThreadSanitizer in build/tsan (--tsan: those alone; --no-tsan: not).
# --mpi is the parallel flavour alone: its suite, its example under mpirun
# with 4 processes, its workloads, its installation beside the serial one.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")"
root=$(pwd)
jobs=${TELVAR_JOBS:-$(nproc 2>/dev/null || echo 2)}

packages=(cmake make g++ gcc gfortran pkg-config binutils libhdf5-dev libutf8proc-dev
          libgtest-dev libbenchmark-dev hdf5-tools python3 python3-h5py
          libcli11-dev nlohmann-json3-dev libzstd-dev man-db python3-jsonschema
          python3-dev pybind11-dev python3-numpy python3-dask python3-distributed python3-pytest
          python3-pip
          hdf5-filter-plugin hdf5-filter-plugin-blosc-serial hdf5-plugin-lzf
          hdf5-filter-plugin-zfp-serial liblzf1
          libhdf5-openmpi-dev libopenmpi-dev openmpi-bin
          clang libclang-rt-dev)
# Installed without their recommended packages, which would pull in other
# array-file libraries.
packages_no_recommends=(python3-xarray)

# missing_of PACKAGE...: the packages among these that are not installed.
missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# apt_install [apt-get options...] -- PACKAGE...
apt_install() {
  local options=()
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  [ $# -eq 0 ] && return 0
  echo "installing missing packages: $*"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -q "${options[@]}" "$@" || {
    $sudo apt-get update -q
    $sudo apt-get install -y -q "${options[@]}" "$@"
  }
}

setup() {
  local missing
  mapfile -t missing < <(missing_of "${packages[@]}")
  apt_install -- "${missing[@]}"
  mapfile -t missing < <(missing_of "${packages_no_recommends[@]}")
  apt_install --no-install-recommends -- "${missing[@]}"
}

# configure DIR [cmake options...]: configures the folder, or applies the
# options to the folder's existing configuration.
configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
}

# step TEXT: says what comes next, on a line of its own.
step() { echo "== $*"; }

# logged LOG COMMAND...: runs the command with its output in LOG; on
# failure shows the end of it.
logged() {
  local log=$1
  shift
  if ! "$@" > "$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "failed: $* (whole output in $log)" >&2
    return 1
  fi
}

# build DIR [cmake options...] [-- TARGET...]: configures and builds the
# targets (all by default), the output in DIR/build.log.
build() {
  local dir=$1
  shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  mkdir -p "$dir"
  step "building in ${dir#"$root"/}${targets[*]:+ (${targets[*]})} (log: ${dir#"$root"/}/build.log)"
  configure "$dir" "${options[@]}"
  local target_args=()
  [ ${#targets[@]} -gt 0 ] && target_args=(--target "${targets[@]}")
  logged "$dir/build.log" cmake --build "$dir" -j "$jobs" "${target_args[@]}"
}

# clang with the libFuzzer and sanitizer runtimes: a tiny fuzz target must link.
have_clang() {
  command -v clang++ >/dev/null 2>&1 && command -v clang >/dev/null 2>&1 || return 1
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    > "$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1
  local status=$?
  rm -rf "$probe"
  return $status
}

# run_fuzzers SECONDS: builds the fuzz targets and runs each (SECONDS 0:
# replays the committed corpora); prints "PASS name" or "FAIL name" lines.
run_fuzzers() {
  local seconds=$1
  if ! have_clang; then
    # setup installed clang and its runtimes: without them the fuzz
    # targets fail rather than pass unseen.
    echo "FAIL fuzz targets: clang with libFuzzer not found"
    return 1
  fi
  build "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVAR_FUZZ=ON \
    -DTELVAR_TESTS=OFF -DTELVAR_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  if [ "$seconds" -eq 0 ]; then
    step "replaying the fuzz corpora (logs: build/fuzz/fuzz_*.log)"
  else
    step "fuzzing each target for ${seconds}s (logs: build/fuzz/fuzz_*.log)"
  fi
  "$root/tests/fuzz/run_fuzzers.sh" "$root/build/fuzz" "$seconds"
}

# run_tests DIR LOG WHAT [ctest options...]: runs WHAT of the suite, its
# output in DIR/LOG; prints the tests that failed, sets passed and failed.
run_tests() {
  local dir=$1 log=$1/$2 what=$3
  shift 3
  step "running $what (ctest -j $jobs; log: ${log#"$root"/})"
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" > "$log" 2>&1 || status=$?
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    tail -n 40 "$log" >&2
    echo "ctest did not run (exit $status)" >&2
    failed=$((failed + 1))
    return 0
  fi
  local total fails
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<< "$summary")
  fails=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<< "$summary")
  passed=$((passed + total - fails))
  failed=$((failed + fails))
  echo "   $summary"
  if [ "$fails" -gt 0 ]; then
    sed -n '/^The following tests FAILED:/,$p' "$log" | sed -n '2,$p' | grep -E '^\s+[0-9]+ - ' \
      | sed -E 's/^\s+/   FAILED /'
  fi
}

# count_fuzz LINES: adds the PASS and FAIL lines of a fuzz run to the counts.
count_fuzz() {
  local line
  while IFS= read -r line; do
    case "$line" in
      PASS*) passed=$((passed + 1)); echo "   $line" ;;
      FAIL*) failed=$((failed + 1)); echo "   $line" ;;
      *) echo "$line" ;;
    esac
  done
}

# OpenMPI starts as root (as CI runs) only when told that it is meant.
mpi_environment() { export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1; }

# mpi_run N PROGRAM ARGS...: PROGRAM in N processes, however many cores.
mpi_run() {
  local n=$1
  shift
  mpi_environment
  mpirun --oversubscribe -np "$n" "$@"
}

cmd=${1:-}
shift || true
case "$cmd" in
  demo)
    setup
    if [ "${1:-}" = --mpi ]; then
      build "$root/build" -DTELVAR_MPI=ON -- telvar_demo_par telvar_command
      step "running the parallel example: mpirun -np 4 build/examples/telvar_demo_par" \
        "build/telvar_demo_par.tvl"
      mpi_run 4 "$root/build/examples/telvar_demo_par" "$root/build/telvar_demo_par.tvl"
      step "its header, as build/tools/telvar/telvar dump --header shows it"
      "$root/build/tools/telvar/telvar" dump --header "$root/build/telvar_demo_par.tvl"
    else
      build "$root/build" -- telvar_demo telvar_command telvar_python_core
      step "running the example: build/examples/telvar_demo build/telvar_demo.tvl"
      "$root/build/examples/telvar_demo" "$root/build/telvar_demo.tvl"
      step "its header, as build/tools/telvar/telvar dump --header shows it"
      "$root/build/tools/telvar/telvar" dump --header "$root/build/telvar_demo.tvl"
      step "the same file from Python: examples/python_demo.py (the package, then xarray)"
      PYTHONPATH="$root/build/python/package" PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 "$root/examples/python_demo.py" "$root/build/telvar_demo.tvl"
    fi
    ;;
  test)
    dir="$root/build"
    labels=(-LE "large|mpi")
    fuzz=yes
    serial=yes
    mpi=ON
    sanitize=no
    tsan=yes
    cmake_options=(-DTELVAR_SANITIZE=OFF)
    # One case per option; each sets what the steps below read.
    for opt in "$@"; do
      case "$opt" in
        --sanitize) dir="$root/build/sanitize"
                    cmake_options=(-DTELVAR_SANITIZE=ON -DTELVAR_BENCH=OFF)
                    sanitize=yes; tsan=no ;;
        --large) labels=(-LE mpi) ;;
        --no-fuzz) fuzz=no ;;
        --mpi) serial=no; fuzz=no; tsan=no ;;
        --tsan) tsan=only ;;
        --no-tsan) tsan=no ;;
        *) echo "unknown option $opt" >&2; exit 2 ;;
      esac
    done
    step "checking the packages the build needs"
    setup
    passed=0
    failed=0
    if [ "$tsan" != only ]; then
      # setup installed h5py and h5dump: their checks may not skip.
      cmake_options+=(-DTELVAR_INTEROP_REQUIRED=ON -DTELVAR_MPI=$mpi)
      build "$dir" "${cmake_options[@]}"
      if [ "$serial" = yes ]; then
        run_tests "$dir" ctest.log "the tests" "${labels[@]}"
      fi
      if [ "$mpi" = ON ]; then
        mpi_environment
        if [ "$sanitize" = yes ]; then export ASAN_OPTIONS=detect_leaks=0; fi
        run_tests "$dir" ctest_mpi.log "the parallel suite under mpirun" -L mpi
      fi
    else
      fuzz=no
    fi
    if [ "$tsan" != no ]; then
      build "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVAR_TSAN=ON \
        -DTELVAR_BENCH=OFF -DTELVAR_MPI=OFF -- test_threads test_api_lock
      TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" \
        run_tests "$root/build/tsan" ctest.log "the threads tests under ThreadSanitizer" -L threads
    fi
    if [ "$fuzz" = yes ] && [ -x "$root/tests/fuzz/run_fuzzers.sh" ]; then
      count_fuzz < <(run_fuzzers 0 || true)
    fi
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    ;;
  bench)
    setup
    if [ "${1:-}" = --mpi ]; then
      build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTELVAR_TESTS=OFF -DTELVAR_MPI=ON \
        -- telvar_par_bench telvar_par_baseline telvar_par_serial
      step "running the parallel workloads beside raw parallel HDF5 (bench/mpi/run_parallel.sh)"
      mpi_environment
      "$root/bench/mpi/run_parallel.sh" "$root/build/release"
    else
      build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTELVAR_TESTS=OFF -DTELVAR_MPI=OFF
      "$root/bench/run_benchmarks.sh" "$root/build/release" "$@"
    fi
    ;;
  fuzz)
    setup
    run_fuzzers "${1:?usage: ./build.sh fuzz SECONDS}"
    ;;
  install)
    debug=no
    prefix=""
    mpi=OFF
    targets=(telvar_installables)
    for opt in "$@"; do
      case "$opt" in
        --debug) debug=yes ;;
        --mpi) mpi=ON ;;
        -*) echo "unknown option $opt" >&2; exit 2 ;;
        *) prefix=$opt ;;
      esac
    done
    [ -n "$prefix" ] || { echo "usage: ./build.sh install [--debug] [--mpi] PREFIX" >&2; exit 2; }
    # A relative PREFIX names a folder below the one the command was given in.
    case "$prefix" in /*) ;; *) prefix="$caller/$prefix" ;; esac
    strip=(--strip)
    kept="stripped"
    if [ "$debug" = yes ]; then strip=(); kept="with debug information"; fi
    if [ -n "${TELVAR_BUILT_TREE:-}" ]; then
      # A tree already built (the tests' own) is installed as it stands.
      tree=$TELVAR_BUILT_TREE
    elif [ "$debug" = yes ]; then
      setup
      tree=$root/build
      build "$tree" -DTELVAR_MPI=$mpi -- "${targets[@]}"
    else
      setup
      tree=$root/build/release
      build "$tree" -DCMAKE_BUILD_TYPE=Release -DTELVAR_TESTS=OFF -DTELVAR_MPI=$mpi \
        -- "${targets[@]}"
    fi
    step "installing into $prefix ($kept)"
    logged "$tree/install.log" cmake --install "$tree" --prefix "$prefix" "${strip[@]}"
    echo "   telvar: $prefix/bin/telvar; man page: MANPATH=$prefix/share/man man telvar"
    ;;
  *)
    sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac

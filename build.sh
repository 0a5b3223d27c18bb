#!/usr/bin/env bash
# The one entry point for building, testing and benchmarking Telvar.
#
#   ./build.sh demo                 set up, build, run the example program
#   ./build.sh test [--sanitize] [--large] [--no-fuzz]
#                                   set up, build, run the test suite
#   ./build.sh bench                set up, build optimised, run the benchmarks
#   ./build.sh fuzz SECONDS         build the fuzz targets with clang and run each
#   ./build.sh install PREFIX       set up, build, install into PREFIX
#
# "Set up" installs the Debian packages that are missing (nothing when all
# are present) and configures the build folder on first use.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=${TELVAR_JOBS:-$(nproc 2>/dev/null || echo 2)}

packages=(cmake make g++ gcc gfortran pkg-config binutils libhdf5-dev libutf8proc-dev
          libgtest-dev libbenchmark-dev hdf5-tools python3 python3-h5py
          libcli11-dev nlohmann-json3-dev libzstd-dev
          python3-dev pybind11-dev python3-numpy python3-dask python3-distributed python3-pytest
          hdf5-filter-plugin hdf5-filter-plugin-blosc-serial hdf5-plugin-lzf
          hdf5-filter-plugin-zfp-serial liblzf1
          libhdf5-openmpi-dev libopenmpi-dev openmpi-bin)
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

build() {
  local dir=$1
  shift
  configure "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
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

run_fuzzers() {
  local seconds=$1
  if ! have_clang; then
    echo "clang with libFuzzer not found: fuzz targets skipped"
    return 0
  fi
  build "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVAR_FUZZ=ON \
    -DTELVAR_TESTS=OFF -DTELVAR_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  "$root/tests/fuzz/run_fuzzers.sh" "$root/build/fuzz" "$seconds"
}

cmd=${1:-}
shift || true
case "$cmd" in
  demo)
    setup
    build "$root/build"
    "$root/build/examples/telvar_demo" "$root/build/telvar_demo.tvl"
    # The same file from Python: the package of the build, then xarray.
    PYTHONPATH="$root/build/python/package" PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 "$root/examples/python_demo.py" "$root/build/telvar_demo.tvl"
    ;;
  test)
    setup
    dir="$root/build"
    labels=(-LE large)
    fuzz_seconds=0
    fuzz=yes
    for opt in "$@"; do
      case "$opt" in
        --sanitize) dir="$root/build/sanitize" ;;
        --large) labels=() ;;
        --no-fuzz) fuzz=no ;;
        *) echo "unknown option $opt" >&2; exit 2 ;;
      esac
    done
    # setup installed h5py and h5dump: their checks may not skip.
    if [ "$dir" = "$root/build/sanitize" ]; then
      build "$dir" -DTELVAR_SANITIZE=ON -DTELVAR_BENCH=OFF -DTELVAR_INTEROP_REQUIRED=ON
    else
      build "$dir" -DTELVAR_SANITIZE=OFF -DTELVAR_INTEROP_REQUIRED=ON
    fi
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${labels[@]}"
    if [ "$fuzz" = yes ] && [ -x "$root/tests/fuzz/run_fuzzers.sh" ]; then
      run_fuzzers "$fuzz_seconds"
    fi
    ;;
  bench)
    setup
    build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTELVAR_TESTS=OFF
    if [ -x "$root/bench/run_benchmarks.sh" ]; then
      "$root/bench/run_benchmarks.sh" "$root/build/release"
    else
      echo "no benchmarks yet"
    fi
    ;;
  fuzz)
    setup
    run_fuzzers "${1:?usage: ./build.sh fuzz SECONDS}"
    ;;
  install)
    prefix=${1:?usage: ./build.sh install PREFIX}
    setup
    build "$root/build"
    cmake --install "$root/build" --prefix "$prefix"
    ;;
  *)
    sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac

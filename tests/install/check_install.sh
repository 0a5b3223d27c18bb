#!/bin/sh
# Installs the built library into a scratch prefix, then builds and runs a
# C consumer and a version-2 C consumer through pkg-config, a CMake consumer
# through find_package, and a Fortran consumer on the installed telvar.inc
# (when gfortran is there), runs the installed telvar command, and (when the
# fourth argument is "python") imports the installed Python package and
# opens a file with its xarray backend.  CFLAGS reaches every consumer (a
# sanitized library needs sanitized ones), TELVAR_PYTHON_PRELOAD the Python
# consumer's LD_PRELOAD.
set -eu
build=$1
work=$2
src=$3
python=${4:-}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc ${CFLAGS:-} -o "$work/pc_consumer" "$src/consumer.c" $(pkg-config --cflags --libs telvar) \
   -Wl,-rpath,"$prefix/lib"
"$work/pc_consumer"
cc ${CFLAGS:-} -o "$work/v2_consumer" "$src/v2_consumer.c" $(pkg-config --cflags --libs telvar) \
   -Wl,-rpath,"$prefix/lib"
"$work/v2_consumer" "$work/v2_consumer.tvl"
# The command is installed with the library and finds it from bin/.
"$prefix/bin/telvar" check "$work/v2_consumer.tvl" > "$work/telvar_check.log"

if command -v gfortran > /dev/null 2>&1; then
  test -f "$prefix/include/telvar.inc"
  gfortran ${CFLAGS:-} -fallow-argument-mismatch -o "$work/f77_consumer" "$src/f77_consumer.f" \
     $(pkg-config --cflags --libs telvar) -Wl,-rpath,"$prefix/lib" 2> "$work/f77_consumer.log" \
    || { cat "$work/f77_consumer.log" >&2; exit 1; }
  "$work/f77_consumer" "$work/f77_consumer.tvl"
else
  echo "gfortran not found: Fortran consumer skipped"
fi

cmake -S "$src/cmake_consumer" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
      > "$work/cmake_configure.log"
cmake --build "$work/cmake_build" > "$work/cmake_build.log"
"$work/cmake_build/consumer"

if [ "$python" = python ]; then
  site=$prefix/lib/python3/dist-packages
  test -f "$site/telvar/__init__.py" && ls "$site"/telvar-*.dist-info/entry_points.txt > /dev/null
  env -u PYTHONPATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
    LD_PRELOAD="${TELVAR_PYTHON_PRELOAD:-}" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    /usr/bin/python3 "$src/python_consumer.py" "$prefix" "$work/python_consumer.tvl"
fi

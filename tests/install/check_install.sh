#!/bin/sh
# Installs the built library into a scratch prefix, then builds and runs a
# C consumer and a version-2 C consumer through pkg-config, a CMake consumer
# through find_package, and (when gfortran is there) the README's program of
# the Fortran module through pkg-config and CMake, the module's test of every
# kind, and a Fortran consumer on the installed telvar.inc, and runs the
# installed telvar command.  CFLAGS
# reaches every consumer (a sanitized library needs sanitized ones).
set -eu
build=$1
work=$2
src=$3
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
  # The module: the program of the README built with the README's line,
  # then the module's own test programs against the installed telvar.mod.
  readme=$src/../../README.md
  sed -n '/^program ocean$/,/^end program ocean$/p' "$readme" > "$work/ocean.f90"
  build_line=$(grep -m1 '^    gfortran -std=f2008 .*telvar-fortran' "$readme" | sed 's/^ *//')
  test -s "$work/ocean.f90" && test -n "$build_line"
  (cd "$work" && eval "$build_line ${CFLAGS:-}" && LD_LIBRARY_PATH="$prefix/lib" ./ocean) \
    > "$work/ocean.log" 2>&1 || { cat "$work/ocean.log" >&2; exit 1; }
  tests=$src/../fortran
  gfortran -std=f2008 -Wall -Werror ${CFLAGS:-} -J "$work" -I "$tests" -o "$work/tm_kinds" \
     "$tests/tm_checks.f90" "$tests/tm_kinds.F90" $(pkg-config --cflags --libs telvar-fortran) \
     -Wl,-rpath,"$prefix/lib" > "$work/tm_kinds.log" 2>&1 || { cat "$work/tm_kinds.log" >&2; exit 1; }
  for kind in classic enhanced; do
    "$work/tm_kinds" "$work/tm_kinds_$kind.tvl" $kind
  done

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

# The module through the CMake package: the README's program again.
if command -v gfortran > /dev/null 2>&1; then
  cmake -S "$src/cmake_fortran_consumer" -B "$work/cmake_fortran_build" \
        -DCMAKE_PREFIX_PATH="$prefix" -DOCEAN_SOURCE="$work/ocean.f90" \
        > "$work/cmake_fortran_configure.log"
  cmake --build "$work/cmake_fortran_build" > "$work/cmake_fortran_build.log" \
    || { cat "$work/cmake_fortran_build.log" >&2; exit 1; }
  (cd "$work/cmake_fortran_build" && ./ocean > /dev/null)
fi

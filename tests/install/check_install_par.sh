#!/bin/sh
# Installs the built libraries (with the parallel flavour) into a scratch
# prefix, then builds a parallel C consumer through pkg-config (telvar_mpi)
# and through find_package (Telvar::telvar_mpi), and (with gfortran) the
# README's program of the parallel Fortran module by its steps and through
# find_package (Telvar::telvar_fortran_mpi), and the module's parallel test
# program against the installed modules; each runs under mpirun with two
# processes.  CFLAGS reaches every consumer (a sanitized library needs
# sanitized ones).
set -eu
build=$1
work=$2
src=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
test -f "$prefix/include/telvar_par.h"

run() { mpirun --oversubscribe -np 2 "$@"; }

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc ${CFLAGS:-} -o "$work/pc_par_consumer" "$src/par_consumer.c" $(pkg-config --cflags --libs telvar_mpi) \
   -Wl,-rpath,"$prefix/lib"
run "$work/pc_par_consumer" "$work/pc_par_consumer.tvl"

cmake -S "$src/cmake_par_consumer" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
      > "$work/cmake_configure.log"
cmake --build "$work/cmake_build" > "$work/cmake_build.log"
run "$work/cmake_build/par_consumer" "$work/cmake_par_consumer.tvl"

if ! command -v gfortran > /dev/null 2>&1; then
  echo "gfortran not found: the parallel Fortran module is left out"
  exit 0
fi
moddir=$prefix/lib/fortran/gfortran-mod-15
test -f "$moddir/telvar.mod" && test -f "$moddir/telvar_par.mod"
readme=$src/../../README.md
mkdir -p "$work/module"
sed -n '/^program columns$/,/^end program columns$/p' "$readme" > "$work/module/columns.f90"
# (more processes than cores only when asked)
sed -n '/<!-- parallel module steps: begin -->/,/<!-- parallel module steps: end -->/p' "$readme" \
  | sed -n 's/^    //p' | sed 's/^mpirun /mpirun --oversubscribe /' > "$work/module/steps.sh"
test -s "$work/module/columns.f90" && test "$(wc -l < "$work/module/steps.sh")" -ge 3
sed -i "s|^gfortran |gfortran ${CFLAGS:-} |" "$work/module/steps.sh"
(cd "$work/module" && PREFIX=$prefix sh -eu steps.sh > steps.log 2>&1) || {
  cat "$work/module/steps.log" >&2
  echo "the README's steps of the parallel Fortran module failed (above)" >&2
  exit 1
}
if grep -q 'Warning' "$work/module/steps.log"; then
  cat "$work/module/steps.log" >&2
  echo "the README's parallel Fortran program has warnings (above)" >&2
  exit 1
fi
grep -q 'written by 2 processes' "$work/module/steps.log"

FFLAGS=${CFLAGS:-} cmake -S "$src/cmake_fortran_par_consumer" -B "$work/cmake_fortran_build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCOLUMNS_SOURCE="$work/module/columns.f90" \
  > "$work/cmake_fortran_configure.log"
cmake --build "$work/cmake_fortran_build" > "$work/cmake_fortran_build.log" \
  || { cat "$work/cmake_fortran_build.log" >&2; exit 1; }
(cd "$work/cmake_fortran_build" && run ./columns > /dev/null)

tests=$src/..
gfortran ${CFLAGS:-} -std=f2008 -Wall -Werror -J "$work/module" -o "$work/module/tm_parallel" \
  "$tests/fortran/tm_checks.f90" "$tests/mpi/tm_parallel.f90" \
  $(pkg-config --cflags --libs telvar-fortran-mpi) -Wl,-rpath,"$prefix/lib" \
  > "$work/module/tm_parallel.log" 2>&1 || { cat "$work/module/tm_parallel.log" >&2; exit 1; }
run "$work/module/tm_parallel" "$work/module/tm_parallel"

#!/bin/sh
# Installs the built libraries (with the parallel flavour) into a scratch
# prefix, then builds a parallel C consumer through pkg-config (telvar_mpi)
# and through find_package (Telvar::telvar_mpi), and runs each under mpirun
# with two processes.  CFLAGS reaches every consumer (a sanitized library
# needs sanitized ones).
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

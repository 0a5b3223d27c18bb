#!/bin/sh
# Installs the built library into a scratch prefix, then builds and runs a
# C consumer through pkg-config and a CMake consumer through find_package.
# CFLAGS reaches both consumers (a sanitized library needs sanitized ones).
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

cmake -S "$src/cmake_consumer" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" \
      > "$work/cmake_configure.log"
cmake --build "$work/cmake_build" > "$work/cmake_build.log"
"$work/cmake_build/consumer"

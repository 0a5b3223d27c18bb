#!/bin/sh
# Installs the built library into a scratch prefix, then runs the consumer
# steps of the README exactly as they are written there (C through
# pkg-config, CMake through find_package, Fortran, the installed command
# and its man page), on the README's own short example; then builds a C
# consumer and a version-2 C consumer of the whole interface, and (with
# gfortran) the README's program of the Fortran module by its steps and
# through CMake, and every test program of the module against the
# installed telvar.mod; and (when the fourth argument is "python") imports the
# installed Python package and opens a file through its xarray backend,
# found by its entry point.  CFLAGS reaches every consumer (a sanitized
# library needs sanitized ones): the compilers the README names are wrapped
# to add it; TELVAR_PYTHON_PRELOAD is the Python consumer's LD_PRELOAD.
set -eu
build=$1
work=$2
src=$3
python=${4:-}
readme=$src/../../README.md
rm -rf "$work"
mkdir -p "$work/bin" "$work/readme"
PREFIX=$work/prefix
export PREFIX
cmake --install "$build" --prefix "$PREFIX" > "$work/install.log"
for f in share/man/man1/telvar.1 share/telvar/telvar-dump.schema.json share/doc/Telvar/guide.md \
         share/doc/Telvar/examples/demo.c share/doc/Telvar/examples/guide.c include/telvar.inc; do
  test -f "$PREFIX/$f" || { echo "not installed: $f" >&2; exit 1; }
done

if [ -n "${CFLAGS:-}" ]; then
  for compiler in cc gfortran; do
    real=$(command -v "$compiler")
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$real" "$CFLAGS" > "$work/bin/$compiler"
    chmod +x "$work/bin/$compiler"
  done
  PATH=$work/bin:$PATH
fi

# The README's short example, its CMakeLists.txt and its steps.
sed -n '/^## A short example/,/^```$/p' "$readme" | sed '1,/^```c$/d;$d' > "$work/readme/example.c"
steps=$(sed -n '/<!-- consumer steps: begin -->/,/<!-- consumer steps: end -->/p' "$readme")
printf '%s\n' "$steps" | sed -n '/^```cmake$/,/^```$/p' | sed '1d;$d' > "$work/readme/CMakeLists.txt"
printf '%s\n' "$steps" | sed -n 's/^    //p' > "$work/readme/steps.sh"
test -s "$work/readme/example.c" && test -s "$work/readme/CMakeLists.txt"
test "$(wc -l < "$work/readme/steps.sh")" -ge 8
if ! command -v gfortran > /dev/null 2>&1; then
  echo "gfortran not found: the README's Fortran steps are left out"
  sed -i '/gfortran\|fortran_demo\|demo.tvl/d' "$work/readme/steps.sh"
fi
(cd "$work/readme" && sh -eu steps.sh > "$work/readme/steps.log" 2>&1) || {
  cat "$work/readme/steps.log" >&2
  echo "the README's consumer steps failed (above)" >&2
  exit 1
}
grep -q 'telvar - ' "$work/readme/steps.log" || { echo "man telvar showed no page" >&2; exit 1; }

export PKG_CONFIG_PATH=$PREFIX/lib/pkgconfig
cc -o "$work/pc_consumer" "$src/consumer.c" $(pkg-config --cflags --libs telvar) \
   -Wl,-rpath,"$PREFIX/lib"
"$work/pc_consumer"
cc -o "$work/v2_consumer" "$src/v2_consumer.c" $(pkg-config --cflags --libs telvar) \
   -Wl,-rpath,"$PREFIX/lib"
"$work/v2_consumer" "$work/v2_consumer.tvl"
# The command is installed with the library and finds it from bin/.
"$PREFIX/bin/telvar" check "$work/v2_consumer.tvl" > "$work/telvar_check.log"
if command -v gfortran > /dev/null 2>&1; then
  gfortran -fallow-argument-mismatch -o "$work/f77_consumer" "$src/f77_consumer.f" \
     $(pkg-config --cflags --libs telvar) -Wl,-rpath,"$PREFIX/lib" 2> "$work/f77_consumer.log" \
    || { cat "$work/f77_consumer.log" >&2; exit 1; }
  "$work/f77_consumer" "$work/f77_consumer.tvl"
fi

# The Fortran module: the README's program and its steps, then the same
# program through the CMake target, then the module's test of every kind.
if command -v gfortran > /dev/null 2>&1; then
  mkdir -p "$work/module"
  sed -n '/^program ocean$/,/^end program ocean$/p' "$readme" > "$work/module/ocean.f90"
  sed -n '/<!-- module steps: begin -->/,/<!-- module steps: end -->/p' "$readme" \
    | sed -n 's/^    //p' > "$work/module/steps.sh"
  test -s "$work/module/ocean.f90" && test "$(wc -l < "$work/module/steps.sh")" -ge 2
  (cd "$work/module" && sh -eu steps.sh > "$work/module/steps.log" 2>&1) || {
    cat "$work/module/steps.log" >&2
    echo "the README's steps of the Fortran module failed (above)" >&2
    exit 1
  }
  # The README builds it with -Wall -Wextra: it must build without a warning.
  if grep -q 'Warning' "$work/module/steps.log"; then
    cat "$work/module/steps.log" >&2
    echo "the README's program of the Fortran module has warnings (above)" >&2
    exit 1
  fi
  cmake -S "$src/cmake_fortran_consumer" -B "$work/cmake_fortran_build" \
        -DCMAKE_PREFIX_PATH="$PREFIX" -DOCEAN_SOURCE="$work/module/ocean.f90" \
        > "$work/cmake_fortran_configure.log"
  cmake --build "$work/cmake_fortran_build" > "$work/cmake_fortran_build.log" \
    || { cat "$work/cmake_fortran_build.log" >&2; exit 1; }
  (cd "$work/cmake_fortran_build" && ./ocean > /dev/null)
  # Every test program of the module, each compiled once against the
  # installed telvar.mod, their shared checks compiled once before them.
  tests=$src/../fortran
  flags="-std=f2008 -Wall -Wextra -Wno-compare-reals -Werror -J $work/module -I $tests"
  gfortran $flags -c -o "$work/module/tm_checks.o" "$tests/tm_checks.f90" \
     $(pkg-config --cflags telvar-fortran) > "$work/module/tm_checks.log" 2>&1 \
    || { cat "$work/module/tm_checks.log" >&2; exit 1; }
  for program in tm_kinds tm_sections tm_enhanced tm_filters tm_failures tm_calls; do
    source=$tests/$program.f90
    [ -f "$source" ] || source=$tests/$program.F90
    gfortran $flags -o "$work/module/$program" "$work/module/tm_checks.o" "$source" \
       $(pkg-config --cflags --libs telvar-fortran) -Wl,-rpath,"$PREFIX/lib" \
       > "$work/module/$program.log" 2>&1 \
      || { cat "$work/module/$program.log" >&2; exit 1; }
  done
  for kind in classic enhanced; do
    "$work/module/tm_kinds" "$work/module/tm_kinds_$kind.tvl" $kind
    "$work/module/tm_sections" "$work/module/tm_sections_$kind.tvl" $kind
  done
  "$work/module/tm_enhanced" "$work/module/tm_enhanced.tvl"
  "$work/module/tm_filters" "$work/module/tm_filters.tvl"
  "$build/tests/fortran/failure_fixture" "$work/module/tm_failures"
  "$work/module/tm_failures" "$work/module/tm_failures"
  "$work/module/tm_calls" "$work/module/tm_calls"
fi

# The Python package, from the installed tree only.
if [ "$python" = python ]; then
  site=$PREFIX/lib/python3/dist-packages
  test -f "$site/telvar/__init__.py" && ls "$site"/telvar-*.dist-info/entry_points.txt > /dev/null
  env -u PYTHONPATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
    LD_PRELOAD="${TELVAR_PYTHON_PRELOAD:-}" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    /usr/bin/python3 "$src/python_consumer.py" "$PREFIX" "$work/python_consumer.tvl"
  # The README's program, with the README's PYTHONPATH line.
  mkdir -p "$work/python_readme"
  sed -n '/^## Python$/,/^## /p' "$readme" | sed -n '/^```python$/,/^```$/p' | sed '1d;$d' \
    > "$work/python_readme/readme.py"
  pythonpath=$(sed -n '/^## Python$/,/^## /p' "$readme" | sed -n 's/^    export PYTHONPATH=//p')
  test -s "$work/python_readme/readme.py" && test -n "$pythonpath"
  (cd "$work/python_readme" && eval "PYTHONPATH=$pythonpath" && export PYTHONPATH &&
     PYTHONDONTWRITEBYTECODE=1 LD_PRELOAD="${TELVAR_PYTHON_PRELOAD:-}" \
     ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" /usr/bin/python3 readme.py \
     > readme.log 2>&1) || {
    cat "$work/python_readme/readme.log" >&2
    echo "the README's Python program failed (above)" >&2
    exit 1
  }
  # pip removes what the installation put there, from its RECORD.
  env -u PYTHONPATH PYTHONPATH="$site" /usr/bin/python3 -m pip uninstall -y -q \
    --break-system-packages telvar > "$work/pip_uninstall.log" 2>&1 \
    || { cat "$work/pip_uninstall.log" >&2; exit 1; }
  if [ -e "$site/telvar" ] || ls -d "$site"/telvar-*.dist-info > /dev/null 2>&1; then
    echo "pip uninstall left the package in $site" >&2
    exit 1
  fi
fi

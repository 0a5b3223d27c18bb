#!/bin/sh
# ./build.sh install on the tree of the tests, built already: a relative
# PREFIX lands below the folder the command is given in (not the source
# tree); the installed library and command carry neither debug information
# nor a symbol table beyond the dynamic one, and with --debug they keep both.
set -eu
tree=$1
work=$2
root=$3
rm -rf "$work"
mkdir -p "$work/caller"
cd "$work/caller"

# sections_of FILE: the names of its sections, one a line.
sections_of() { readelf -S --wide "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p'; }

# installed PREFIX: the library and the command installed there.
installed() {
  find "$1/lib" -maxdepth 1 -type f -name 'libtelvar.so.*'
  echo "$1/bin/telvar"
}

# expect PREFIX yes|no: whether the files installed there keep debug
# information and the symbol table.
expect() {
  for file in $(installed "$1"); do
    test -f "$file" || { echo "not installed: $file" >&2; exit 1; }
    for section in .debug_info .symtab; do
      if sections_of "$file" | grep -qx "$section"; then has=yes; else has=no; fi
      if [ "$has" != "$2" ]; then
        echo "$file: $section present: $has, expected: $2" >&2
        exit 1
      fi
    done
  done
}

for run in "stripped:relprefix" "debug:deeper/debugprefix"; do
  kind=${run%%:*}
  prefix=${run#*:}
  option=""
  [ "$kind" = debug ] && option=--debug
  TELVAR_BUILT_TREE=$tree "$root/build.sh" install $option "$prefix" > "$work/$kind.log" 2>&1 || {
    cat "$work/$kind.log" >&2
    echo "./build.sh install $option $prefix failed (above)" >&2
    exit 1
  }
  if [ -e "$root/$prefix" ]; then
    echo "./build.sh install $prefix wrote into the source tree: $root/$prefix" >&2
    exit 1
  fi
  if [ "$kind" = debug ]; then expect "$prefix" yes; else expect "$prefix" no; fi
  "$prefix/bin/telvar" --version | grep -q '^telvar .* (library: ' || {
    echo "the installed telvar does not run" >&2
    exit 1
  }
done

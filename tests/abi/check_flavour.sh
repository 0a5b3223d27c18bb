#!/bin/sh
# Checks which HDF5 and MPI a flavour of the shared library was built
# against: the libraries it needs (its NEEDED entries) must match every
# REQUIRED pattern and none of the FORBIDDEN ones, and the compile commands
# of its objects (compile_commands.json) must name no include folder that
# matches a FORBIDDEN pattern.  Installing the parallel packages switches
# the plain "hdf5" names to OpenMPI's build; the serial library must not
# follow them.
#
#   check_flavour.sh LIBRARY OBJECTS_DIR COMPILE_COMMANDS REQUIRED FORBIDDEN
#
# REQUIRED and FORBIDDEN are extended regular expressions separated by
# spaces; OBJECTS_DIR is the name of the object folder of the flavour
# (telvar_objects.dir).
set -eu
lib=$1
objects=$2
commands=$3
required=$4
forbidden=$5
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
status=0
for pattern in $required; do
  if ! printf '%s\n' "$needed" | grep -q -E "$pattern"; then
    echo "$lib needs no library matching $pattern" >&2
    status=1
  fi
done
for pattern in $forbidden; do
  if printf '%s\n' "$needed" | grep -E "$pattern" >&2; then
    echo "$lib needs the library above, which matches $pattern" >&2
    status=1
  fi
  if grep -F "/$objects/" "$commands" | grep -q -E -e "(-I|-isystem )[^ ]*$pattern"; then
    echo "objects of $lib are compiled against an include folder matching $pattern" >&2
    status=1
  fi
done
[ $status -eq 0 ] && printf '%s needs:\n%s\n' "$lib" "$needed"
exit $status

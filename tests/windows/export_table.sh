#!/bin/sh
# export_table.sh OBJDUMP LIBRARY NAME...: the library's export table holds exactly the NAMEs.
# These are the names a program imports by (a .def file's "== name" sets one apart from the
# symbol that the import library gives the linker), as objdump -p lists them.
set -eu
objdump=$1
library=$2
shift 2
actual=$("$objdump" -p "$library" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
  printf '%s exports:\n%s\nexpected exactly:\n%s\n' "$library" "$actual" "$expected"
  exit 1
fi
echo "$library exports exactly: $*"

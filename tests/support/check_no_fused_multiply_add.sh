#!/usr/bin/env bash
# Whether the library holds a fused multiply-add (vfmadd, vfmsub, vfnmadd,
# vfnmsub): each product must be rounded before its sum, at every lane
# width, so that the lanes give the scalar bits. Exit 1 naming each place.
#
#   tests/support/check_no_fused_multiply_add.sh OBJDUMP LIBRARY
set -euo pipefail
objdump=$1 library=$2
"$objdump" -d --no-show-raw-insn -C "$library" | awk '
  />:$/ { fn = $0 }
  /\tv?fn?m(add|sub)[0-9]/ { print "fused multiply-add in " fn ": " $0; bad = 1 }
  END { exit bad }' >&2

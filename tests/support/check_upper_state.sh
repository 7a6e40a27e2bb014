#!/usr/bin/env bash
# Whether the library's vector code leaves a dirty upper state for legacy
# SSE code: in every function, after an instruction on a 32- or 64-byte
# register (ymm, or zmm0-15) no call or return may come before a
# vzeroupper. The instructions are read in address order, which holds for
# the lane kernels' straight-line exits and tails. Exit 1 naming each place.
#
#   tests/support/check_upper_state.sh OBJDUMP LIBRARY
set -euo pipefail
objdump=$1 library=$2
"$objdump" -d --no-show-raw-insn -C "$library" | awk '
  />:$/ { fn = $0; dirty = 0 }
  /%ymm|%zmm([0-9]|1[0-5])[^0-9]/ { dirty = 1 }
  /vzeroupper/ { dirty = 0 }
  /\t(call|ret)/ {
    if (dirty) { print "upper state dirty at a call or return in " fn ": " $0; bad = 1 }
  }
  END { exit bad }' >&2

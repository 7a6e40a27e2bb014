# Checks that a library gives the linker the names listed in SYMBOLS and
# nothing else: its defined global symbols are exactly those. With DYNAMIC
# the symbols are those a shared object exports (its dynamic symbol table).
#   cmake -DNM=nm -DLIBRARY=libpianola.a -DSYMBOLS=pianola_capi.symbols [-DDYNAMIC=ON] -P check_exported_symbols.cmake
set(table "")
if(DYNAMIC)
  set(table --dynamic)
endif()
execute_process(COMMAND ${NM} ${table} --extern-only --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported "")
foreach(line ${lines})
  # "name type value size"; archive member headers end with ":".
  if(line MATCHES "^([^ ]+) [A-Za-z] ")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
file(STRINGS ${SYMBOLS} expected)
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  list(LENGTH extra extra_count)
  message(FATAL_ERROR "${LIBRARY}: ${extra_count} global symbols beyond those of ${SYMBOLS}: ${extra}; missing: ${missing}")
endif()
list(LENGTH exported count)
message(STATUS "${LIBRARY}: ${count} global symbols, those of ${SYMBOLS}")

# Checks one built plug-in as a loading host sees it: the dynamic symbol table defines
# zinstance (or EXPORT: a part a plug-in loads itself) and nothing else, and after its own
# dependencies are bound the library still wants exactly HOST_IMPORTS from the host (none
# for an effect).
#   cmake -DPLUGIN=file.so -DNM=nm -DLDD=ldd [-DHOST_IMPORTS=name;...] [-DEXPORT=name]
#         -P exports_test.cmake
function(fail message)
  message(FATAL_ERROR "${PLUGIN}: ${message}")
endfunction()

execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
                OUTPUT_VARIABLE defined_text RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  fail("nm failed (${result})")
endif()
string(REGEX MATCHALL "[^\n]+" defined_lines "${defined_text}")
set(exports "")
foreach(line ${defined_lines})
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    list(APPEND exports "${CMAKE_MATCH_2}")
    set(export_type "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT EXPORT)
  set(EXPORT zinstance)
endif()
if(NOT exports STREQUAL EXPORT OR NOT export_type STREQUAL "T")
  list(LENGTH exports count)
  list(SUBLIST exports 0 8 shown)
  fail("exports ${count} symbols [${shown}...], wanted only the function ${EXPORT}")
endif()

# ldd -r binds every dependency and reports what is left, which only a host can give.
execute_process(COMMAND ${LDD} -r ${PLUGIN}
                OUTPUT_VARIABLE ldd_out ERROR_VARIABLE ldd_err RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  fail("ldd failed (${result}): ${ldd_err}")
endif()
string(REGEX MATCHALL "undefined symbol: [^\t\n ]+" unbound "${ldd_out}\n${ldd_err}")
list(TRANSFORM unbound REPLACE "undefined symbol: " "")
list(SORT unbound)
set(wanted ${HOST_IMPORTS})
list(SORT wanted)
if(NOT "${unbound}" STREQUAL "${wanted}")
  fail("leaves [${unbound}] for the host, wanted [${wanted}]")
endif()

# The same imports must stand in the undefined table, not be pulled in any other way.
execute_process(COMMAND ${NM} -D --undefined-only ${PLUGIN} OUTPUT_VARIABLE undefined_text)
foreach(name ${wanted})
  if(NOT undefined_text MATCHES "U ${name}\n")
    fail("does not import ${name}")
  endif()
endforeach()

# orvex_add_plugin(NAME DECODER|EFFECT SOURCES...)
# A plug-in is a MODULE library named NAME.so in the build tree's addons/, exporting
# zinstance and nothing else. Effects are linked with -z defs (they import nothing from
# the host); decoders leave zerl_address_get for the loading host to bind.
set(ORVEX_PLUGIN_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/zinstance.map)

function(orvex_add_plugin name kind)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE orvex_contract)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${ORVEX_ADDONS_DIR}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE -fno-delete-null-pointer-checks)
  target_link_options(${name} PRIVATE -Wl,--version-script=${ORVEX_PLUGIN_VERSION_SCRIPT})
  if(kind STREQUAL "EFFECT" AND NOT ORVEX_SANITIZE AND NOT ORVEX_BUILD_FUZZERS)
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVEX_PLUGINS ${name})
endfunction()

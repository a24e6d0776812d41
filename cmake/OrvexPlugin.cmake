# orvex_add_plugin(NAME DECODER|EFFECT [TEST_ONLY] SOURCES...)
# A plug-in is a MODULE library named NAME.so in the build tree's addons/, exporting
# zinstance and nothing else. Effects are linked with -z defs (they import nothing from
# the host); decoders leave zerl_address_get for the loading host to bind.
# On Windows a plug-in is NAME.dll: a .def file names its one export and decoders import
# zerl_address_get from zerl.dll through an import library made from zerl.def.
# TEST_ONLY: a plug-in of the tests, never installed beside the real ones.
set(ORVEX_PLUGIN_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/zinstance.map)
set(ORVEX_PLUGIN_DEF_FILE ${CMAKE_CURRENT_LIST_DIR}/zinstance.def)
if(WIN32 AND NOT TARGET orvex_zerl_imports)
  set(zerl_import_library ${CMAKE_BINARY_DIR}/libzerl_imports.a)
  add_custom_command(OUTPUT ${zerl_import_library}
    COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_CURRENT_LIST_DIR}/zerl.def -l ${zerl_import_library}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/zerl.def)
  add_custom_target(orvex_zerl_import_library DEPENDS ${zerl_import_library})
  add_library(orvex_zerl_imports INTERFACE)
  target_link_libraries(orvex_zerl_imports INTERFACE ${zerl_import_library})
  add_dependencies(orvex_zerl_imports orvex_zerl_import_library)
endif()
# IEEE float and double arithmetic on 32-bit x86 (empty elsewhere).
set(ORVEX_EXACT_FLOAT_FLAGS "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86|x86)$")
  set(ORVEX_EXACT_FLOAT_FLAGS -msse2 -mfpmath=sse)
endif()

function(orvex_add_plugin name kind)
  cmake_parse_arguments(PARSE_ARGV 2 plugin "TEST_ONLY" "" "")
  add_library(${name} MODULE ${plugin_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE orvex_contract)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ${CMAKE_SHARED_MODULE_SUFFIX}
    LIBRARY_OUTPUT_DIRECTORY ${ORVEX_ADDONS_DIR}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE -fno-delete-null-pointer-checks)
  if(WIN32)
    # A PE library resolves every import at link time: effects link nothing of the host.
    target_sources(${name} PRIVATE ${ORVEX_PLUGIN_DEF_FILE})
    target_link_options(${name} PRIVATE -Wl,--exclude-all-symbols)
    if(kind STREQUAL "DECODER")
      target_link_libraries(${name} PRIVATE orvex_zerl_imports)
    endif()
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${ORVEX_PLUGIN_VERSION_SCRIPT})
    # libc stays a dependency even where a plug-in calls nothing of it: a shared library
    # names every library it is built against.
    target_link_options(${name} PRIVATE -Wl,--push-state,--no-as-needed,-lc,--pop-state)
    if(kind STREQUAL "EFFECT" AND NOT ORVEX_SANITIZE AND NOT ORVEX_BUILD_FUZZERS)
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
  endif()
  # The effects round to float and double at fixed steps; 32-bit x86 must do that in SSE,
  # not in the wider x87 registers.
  if(kind STREQUAL "EFFECT")
    target_compile_options(${name} PRIVATE ${ORVEX_EXACT_FLOAT_FLAGS})
  endif()
  set_target_properties(${name} PROPERTIES ORVEX_PLUGIN_KIND ${kind})
  if(NOT plugin_TEST_ONLY)
    install(TARGETS ${name} LIBRARY DESTINATION ${ORVEX_INSTALL_ADDONSDIR})
    set_property(GLOBAL APPEND PROPERTY ORVEX_PLUGINS ${name})
  endif()
endfunction()

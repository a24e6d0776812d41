# Where `cmake --install` puts things. The program lies in lib/orvex beside addons/, as in
# the build tree, and starts through a launcher in bin; zerl-play in bin finds the
# plug-ins at ../lib/orvex/addons. The skin and the font are data: share/orvex.
set(ORVEX_INSTALL_PKGLIBDIR lib/orvex)
set(ORVEX_INSTALL_ADDONSDIR ${ORVEX_INSTALL_PKGLIBDIR}/addons)
set(ORVEX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/orvex)
# The owner's zerl.conf: /etc/orvex for the prefix /usr (the package's), where an owner's
# edits are kept across upgrades; within the prefix, etc/orvex, for any other. Linked from
# addons/ (lib/orvex/addons), where the host reads it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ORVEX_INSTALL_CONFDIR /etc/orvex)
  set(ORVEX_ADDONS_TO_CONFDIR /etc/orvex)
else()
  set(ORVEX_INSTALL_CONFDIR etc/orvex)
  set(ORVEX_ADDONS_TO_CONFDIR ../../../etc/orvex)
endif()

# orvex_install_program(TARGET DESTINATION): installs an executable that finds libzerl
# relative to itself, so that any prefix works without ld.so.conf.
function(orvex_install_program target destination)
  file(RELATIVE_PATH to_libdir /${destination} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
endfunction()

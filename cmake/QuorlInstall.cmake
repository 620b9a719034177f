# Install rules, pkg-config files, the CMake package and the Debian package.
#
#   <prefix>/lib*/libQuorlSurround.so.<major> (+ .so link)  the block library
#   <prefix>/lib*/libQuorlStream.so.<major> (+ .so link)    the streaming layer
#   <prefix>/include/quorl_surround.h, quorl_stream.h
#   <prefix>/lib*/pkgconfig/quorl-surround.pc, quorl-stream.pc
#   <prefix>/lib*/cmake/QuorlSurround/                      find_package(QuorlSurround)
#   <prefix>/lib/lv2/quorl-surround.lv2/                    LV2 bundle
#   <prefix>/lib/ladspa/quorl_surround.so                   LADSPA plugin
#   <prefix>/bin/quorl-surround                             command-line tool
#   <prefix>/share/pipewire/filter-chain/sink-quorl-surround.conf
#
# lib* is GNUInstallDirs' library directory (lib/<multiarch> for /usr on
# Debian). Plugins go where hosts look for them without configuration.
if(CMAKE_CROSSCOMPILING AND NOT QUORL_INSTALL_CROSS)
  return()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUORL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuorlSurround)

# Versioned shared objects: the SONAME carries the major version, and the
# unversioned name stays as the link for builds against the library.
set(quorl_libraries QuorlSurround)
if(TARGET QuorlStream)
  list(APPEND quorl_libraries QuorlStream)
endif()
foreach(lib IN LISTS quorl_libraries)
  set_target_properties(${lib} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()

install(TARGETS ${quorl_libraries} EXPORT QuorlSurroundTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quorl_surround.h
              ${PROJECT_SOURCE_DIR}/include/quorl_stream.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config files name the prefix the files are installed under, which is
# known only when installing (cmake --install --prefix, CPack's /usr), so
# they are written then.
set(quorl_pc_names quorl-surround)
if(TARGET QuorlStream)
  list(APPEND quorl_pc_names quorl-stream)
endif()
foreach(pc IN LISTS quorl_pc_names)
  install(CODE "
    set(QUORL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in\"
                   \"${PROJECT_BINARY_DIR}/pkgconfig-install/${pc}.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
         TYPE FILE FILES \"${PROJECT_BINARY_DIR}/pkgconfig-install/${pc}.pc\")
  ")
endforeach()

install(EXPORT QuorlSurroundTargets NAMESPACE QuorlSurround::
        DESTINATION ${QUORL_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorlSurroundConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/QuorlSurroundConfig.cmake
  INSTALL_DESTINATION ${QUORL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/QuorlSurroundConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/QuorlSurroundConfig.cmake
              ${PROJECT_BINARY_DIR}/cmake/QuorlSurroundConfigVersion.cmake
        DESTINATION ${QUORL_CMAKE_DIR})

if(TARGET quorl_surround_lv2)
  install(TARGETS quorl_surround_lv2 LIBRARY DESTINATION lib/lv2/quorl-surround.lv2)
  install(FILES ${QUORL_LV2_BUNDLE}/manifest.ttl ${QUORL_LV2_BUNDLE}/quorl_surround.ttl
          DESTINATION lib/lv2/quorl-surround.lv2)
endif()
if(TARGET quorl_surround_ladspa)
  install(TARGETS quorl_surround_ladspa LIBRARY DESTINATION lib/ladspa)
  # The filter-chain configuration names the plugin by its full path, which
  # is known only when installing (the prefix may differ from the
  # configured one), so it is written then.
  set(QUORL_PW_TEMPLATE ${PROJECT_SOURCE_DIR}/pipewire/sink-quorl-surround.conf.in)
  install(CODE "
    set(QUORL_LADSPA_PLUGIN \"\${CMAKE_INSTALL_PREFIX}/lib/ladspa/quorl_surround.so\")
    set(QUORL_DEFAULT_SPACE ${QUORL_DEFAULT_SPACE})
    set(QUORL_DEFAULT_BASS ${QUORL_DEFAULT_BASS})
    set(QUORL_DEFAULT_DEFINITION ${QUORL_DEFAULT_DEFINITION})
    configure_file(\"${QUORL_PW_TEMPLATE}\"
                   \"${PROJECT_BINARY_DIR}/pipewire-install/sink-quorl-surround.conf\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/pipewire/filter-chain\"
         TYPE FILE FILES \"${PROJECT_BINARY_DIR}/pipewire-install/sink-quorl-surround.conf\")
  ")
endif()
if(TARGET quorl-surround)
  # Outside /usr the tool finds the library beside it in the prefix,
  # wherever that is moved; a /usr install (a distribution's) needs no
  # search path.
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set_target_properties(quorl-surround PROPERTIES
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS quorl-surround RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Debian package from the same rules: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME quorl-surround)
set(CPACK_PACKAGE_VENDOR "Quorl Surround developers")
set(CPACK_PACKAGE_CONTACT "Quorl Surround developers <quorl-surround@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Surround effect for stereo: headphone virtualizer and speaker widener (library, LV2, LADSPA, PipeWire sink)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# What `cmake --install` puts in place besides the tools (tools/ and app/ install those), and the
# packages CPack makes of it: a .deb and a .tar.gz natively, a .zip of navik.exe and
# patch-stub.exe in the Windows build. scripts/package makes all three.

# The library: headers under include/qar/ (included as "archive/NAVIKArchive.h", as inside the
# project), one static library per floor, and the CMake package Qar. The floors' own links give
# the link order: Qar::app needs archive, archive codec and xml, and so on down to platform.
include(CMakePackageConfigHelpers)
set(qar_floors platform runtime text system xml codec archive app)
foreach(floor IN LISTS qar_floors)
  set_target_properties(qar_${floor} PROPERTIES EXPORT_NAME ${floor})
  # Each OS's own implementation, the Windows program and the generated tables stay out: no
  # interface lies there.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${floor}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qar/${floor}
          COMPONENT library FILES_MATCHING PATTERN "*.h" PATTERN posix EXCLUDE PATTERN win32 EXCLUDE PATTERN generated EXCLUDE)
  list(APPEND qar_floor_targets qar_${floor})
endforeach()
set_target_properties(qar_options PROPERTIES EXPORT_NAME options)
install(TARGETS qar_options ${qar_floor_targets} EXPORT QarTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
set(qar_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Qar)
install(EXPORT QarTargets NAMESPACE Qar:: DESTINATION ${qar_package_dir} COMPONENT library)
if(WIN32)
  set(qar_needs_threads FALSE)
else()
  set(qar_needs_threads TRUE)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QarConfig.cmake.in ${PROJECT_BINARY_DIR}/QarConfig.cmake
                              INSTALL_DESTINATION ${qar_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QarConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QarConfig.cmake ${PROJECT_BINARY_DIR}/QarConfigVersion.cmake
        DESTINATION ${qar_package_dir} COMPONENT library)

# The packages, versioned as the project is.
set(CPACK_PACKAGE_NAME navik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ネムリカ制作委員会")
set(CPACK_PACKAGE_CONTACT "ネムリカ制作委員会 <navik@nemurika.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "makes and checks patch installers for an installed Windows game")
set(CPACK_PACKAGE_DESCRIPTION
    "navik packs a directory into a patch archive, lists, tests and extracts\n"
    "archives, applies a patch to a game directory, and makes the Windows patch\n"
    "installer (patch.exe) from the prebuilt installer stub that this package\n"
    "carries, without a compiler. The package holds as well the object library\n"
    "navik is built on, with its headers and the CMake package Qar.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  # The Windows package: navik.exe with the stub beside it, nothing else.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tools)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME navik-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME navik-${PROJECT_VERSION}-linux-x86_64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)

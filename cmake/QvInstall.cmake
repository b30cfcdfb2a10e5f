# The install: `cmake --install build --prefix P` gives what a program needs to use the camera
# libraries as it uses any Linux camera SDK:
#   P/lib/libquendelvis.so.1, libquendelnet.so.1    the libraries (versioned soname, with the
#                                                   development links libquendel*.so)
#   P/include/quendelvis/, P/include/quendelnet/    the public headers (C and C++)
#   P/lib/pkgconfig/quendelvis.pc, quendelnet.pc    pkg-config files
#   P/lib/cmake/quendelvis/, P/lib/cmake/quendelnet/ CMake packages: find_package(quendelvis)
#                                                   gives the target quendelvis::quendelvis
#   P/bin/                                          the command-line tools
#   P/lib/udev/rules.d/70-quendelvis.rules          access to the USB devices (QV_UDEV_RULES_DIR)
# Included by the top CMakeLists.txt after every folder, so all targets exist.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The interface's version: the soname changes only when the interface breaks.
set(QV_SOVERSION 1)
set(QV_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
  "Where the install puts the udev rules, relative to the prefix (or absolute)")

set(qv_libraries)
foreach(lib quendelvis quendelnet)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}.0 SOVERSION ${QV_SOVERSION})
    list(APPEND qv_libraries ${lib})
  endif()
endforeach()

set(qv_public_headers_quendelvis
  ${CMAKE_SOURCE_DIR}/sdk/include/quendelvis.h
  ${CMAKE_SOURCE_DIR}/sdk/include/quendelvis_model.h
  ${CMAKE_SOURCE_DIR}/sdk/include/quendelvis_types.h
  ${CMAKE_SOURCE_DIR}/sdk/include/exports.def)
set(qv_public_headers_quendelnet ${CMAKE_SOURCE_DIR}/quendelnet/quendelnet.h)
set(qv_description_quendelvis "Camera library: USB, GigE and emulated scientific cameras (C interface)")
set(qv_description_quendelnet "Network cameras, video writer and MJPG decoder (C interface)")

# The pkg-config file is written at install time, so that it names the prefix given to
# `cmake --install --prefix`.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(qv_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(qv_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(qv_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(qv_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

foreach(lib ${qv_libraries})
  install(TARGETS ${lib} EXPORT ${lib}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${lib})
  install(FILES ${qv_public_headers_${lib}} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${lib}
    COMPONENT Development)

  install(EXPORT ${lib}Targets NAMESPACE ${lib}:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${lib}
    COMPONENT Development)
  set(QV_PACKAGE ${lib})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QvPackageConfig.cmake.in
    ${CMAKE_BINARY_DIR}/install/${lib}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${lib})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/${lib}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/install/${lib}Config.cmake ${CMAKE_BINARY_DIR}/install/${lib}ConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${lib} COMPONENT Development)

  # pkg-config: the template with this build's values now, the prefix at install time.
  set(QV_PC_PREFIX "@QV_PC_PREFIX@")
  set(QV_PC_NAME ${lib})
  set(QV_PC_DESCRIPTION "${qv_description_${lib}}")
  set(QV_PC_LIBDIR "${qv_pc_libdir}")
  set(QV_PC_INCLUDEDIR "${qv_pc_includedir}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/QvPackage.pc.in ${CMAKE_BINARY_DIR}/install/${lib}.pc.in @ONLY)
  install(CODE "
    set(QV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_BINARY_DIR}/install/${lib}.pc.in\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${lib}.pc\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${lib}.pc\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${lib}.pc\")"
    COMPONENT Development)
endforeach()

# The tools load libquendelvis.so beside themselves (the build folder) or, installed, by its
# versioned name through their run path.
foreach(tool qvlist qvopen qvgrab qvfuse qvstitch qvdemosaic qvgigecam)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/resources/udev/70-quendelvis.rules DESTINATION ${QV_UDEV_RULES_DIR})

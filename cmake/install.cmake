# What `cmake --install` puts under the prefix: the library (with its SONAME
# and version), the public headers, the command, the Qt module beside the
# library (it is loaded from the library's own folder), the CMake package
# (find_package(zepproc) gives zepproc::zepproc), zepproc.pc, the docs and the
# examples. Included by the top CMakeLists after every target exists.
install(TARGETS zepproc EXPORT zepprocTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zepproc
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
if(TARGET zepproc_cli)
  install(TARGETS zepproc_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()
if(TARGET zepproc-qt)
  install(TARGETS zepproc-qt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
endif()

set(zep_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zepproc)
install(EXPORT zepprocTargets NAMESPACE zepproc:: DESTINATION ${zep_cmake_dir} COMPONENT devel)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zepprocConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zepprocConfig.cmake INSTALL_DESTINATION ${zep_cmake_dir})
# Within a major version the C interface and the C++ API only grow.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zepprocConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zepprocConfig.cmake
              ${PROJECT_BINARY_DIR}/zepprocConfigVersion.cmake
  DESTINATION ${zep_cmake_dir} COMPONENT devel)

# zepproc.pc names its folders relative to its own, so an installed tree
# can be moved as a whole.
set(zep_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH zep_pc_to_prefix "/${zep_pc_dir}" "/")
string(REGEX REPLACE "/$" "" zep_pc_to_prefix "${zep_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zepproc.pc.in ${PROJECT_BINARY_DIR}/zepproc.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zepproc.pc DESTINATION ${zep_pc_dir} COMPONENT devel)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

# mksetup's CMake package, installed in PREFIX/lib/cmake/mksetup where find_package(mksetup)
# looks: the config with its version file, the helper functions and the CPack generator's two
# files. The config finds the program and the stubs relative to itself, so a prefix can move.
include(CMakePackageConfigHelpers)
set(MKSETUP_CMAKE_PACKAGE_DIR lib/cmake/mksetup)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/mksetupConfig.cmake.in
  ${CMAKE_BINARY_DIR}/mksetupConfig.cmake INSTALL_DESTINATION ${MKSETUP_CMAKE_PACKAGE_DIR})
# The packer runs on the build machine whatever a project builds for, so the version file leaves
# the target's pointer size out of it.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/mksetupConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/mksetupConfig.cmake ${CMAKE_BINARY_DIR}/mksetupConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/mksetup-functions.cmake ${CMAKE_CURRENT_LIST_DIR}/MksetupCPack.cmake
  ${CMAKE_CURRENT_LIST_DIR}/mksetup-cpack.cmake
  DESTINATION ${MKSETUP_CMAKE_PACKAGE_DIR})

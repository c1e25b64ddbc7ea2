# CPack's External generator with mksetup as the packaging tool: include(MksetupCPack) after
# find_package(mksetup) and before include(CPack), and `cpack` packs the staged install tree into
# <CPACK_PACKAGE_FILE_NAME>.exe (mksetup-cpack.cmake). CPACK_MKSETUP_LAUNCH names the file to
# open, relative to the install tree; CPACK_MKSETUP_STUB (32, 64 or a file), CPACK_MKSETUP_ICON
# and CPACK_MKSETUP_OPTIONS (further options of `mksetup pack`) are optional.
if(NOT TARGET mksetup::mksetup)
  message(FATAL_ERROR "MksetupCPack: no mksetup::mksetup target; call find_package(mksetup CONFIG REQUIRED) first")
endif()
get_target_property(CPACK_MKSETUP_EXECUTABLE mksetup::mksetup IMPORTED_LOCATION)
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/mksetup-cpack.cmake")

# The package script of MksetupCPack, run by CPack's External generator once the install tree is
# staged: packs it with mksetup, branded from the CPACK_PACKAGE_* variables, and reports the
# program made in CPACK_EXTERNAL_BUILT_PACKAGES.
include("${CMAKE_CURRENT_LIST_DIR}/mksetup-functions.cmake")

if(NOT CPACK_MKSETUP_LAUNCH)
  message(FATAL_ERROR "mksetup: CPACK_MKSETUP_LAUNCH is not set: name the file to open after unpacking, "
                      "relative to the install tree")
endif()

# Windows compares versions as four numbers; a CMake version of one to three is completed with
# zeros so that the numbers are set too, not only the text.
function(_mksetup_four_part_version version out)
  if(version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    string(REPLACE "." ";" parts "${version}")
    list(LENGTH parts count)
    while(count LESS 4)
      string(APPEND version ".0")
      math(EXPR count "${count} + 1")
    endwhile()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

set(versions "")
foreach(pair IN ITEMS "ProductName;CPACK_PACKAGE_NAME" "CompanyName;CPACK_PACKAGE_VENDOR"
                      "FileDescription;CPACK_PACKAGE_DESCRIPTION_SUMMARY")
  list(GET pair 0 key)
  list(GET pair 1 variable)
  if(NOT "${${variable}}" STREQUAL "")
    list(APPEND versions "${key}=${${variable}}")
  endif()
endforeach()
if(NOT "${CPACK_PACKAGE_VERSION}" STREQUAL "")
  _mksetup_four_part_version("${CPACK_PACKAGE_VERSION}" version)
  list(APPEND versions "FileVersion=${version}" "ProductVersion=${version}")
endif()

# Relative files are taken from the project's build tree, where cpack runs.
set(stub "")
if(CPACK_MKSETUP_STUB)
  _mksetup_stub_file("${CPACK_MKSETUP_STUB}" "${CPACK_MKSETUP_EXECUTABLE}" "${CMAKE_CURRENT_BINARY_DIR}" stub)
endif()
set(icon "")
if(CPACK_MKSETUP_ICON)
  get_filename_component(icon "${CPACK_MKSETUP_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
endif()
_mksetup_pack_options(options "${CPACK_MKSETUP_LAUNCH}" "${stub}" "${icon}" "" "" "${versions}" "")

# The program goes beside the staged tree, not into it, and CPack copies it to the build tree.
set(tree "${CPACK_TEMPORARY_DIRECTORY}")
set(program "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.exe")
execute_process(COMMAND "${CPACK_MKSETUP_EXECUTABLE}" pack "${tree}" -o "${program}" ${options} ${CPACK_MKSETUP_OPTIONS}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
string(STRIP "${errors}" errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${errors}")
elseif(errors)
  message(WARNING "${errors}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${program}")

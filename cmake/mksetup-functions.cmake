# The helpers of mksetup's CMake package: a setup program made during the build, and the
# command line that it and the CPack generator share.
#
#   mksetup_add_setup_program(<target> DIRECTORY <dir> LAUNCH <relpath> [OUTPUT <file.exe>]
#     [STUB 32|64|<file>] [ICON <file.ico>] [VERSION <Key>=<Value>...] [LEVEL <n>] [CODEPAGE <cp>]
#     [EXCLUDE <pattern>...] [DEPENDS <target-or-file>...])

# The stub file that STUB names: 32 and 64 are the installed stubs beside `program`
# (PREFIX/bin/mksetup, PREFIX/share/mksetup/), anything else a file relative to `base`.
function(_mksetup_stub_file spec program base out)
  get_filename_component(prefix "${program}" DIRECTORY)
  get_filename_component(prefix "${prefix}" DIRECTORY)
  if(spec STREQUAL "32")
    set(file "${prefix}/share/mksetup/setup.exe")
  elseif(spec STREQUAL "64")
    set(file "${prefix}/share/mksetup/setup64.exe")
  else()
    get_filename_component(file "${spec}" ABSOLUTE BASE_DIR "${base}")
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

# The options of `mksetup pack` after DIR and -o OUT, in `out`.
function(_mksetup_pack_options out launch stub icon level codepage versions excludes)
  set(options --launch "${launch}")
  if(stub)
    list(APPEND options --stub "${stub}")
  endif()
  if(icon)
    list(APPEND options --icon "${icon}")
  endif()
  foreach(version IN LISTS versions)
    list(APPEND options --version "${version}")
  endforeach()
  if(NOT level STREQUAL "")
    list(APPEND options --level "${level}")
  endif()
  if(codepage)
    list(APPEND options --codepage "${codepage}")
  endif()
  foreach(pattern IN LISTS excludes)
    list(APPEND options --exclude "${pattern}")
  endforeach()
  set(${out} "${options}" PARENT_SCOPE)
endfunction()

function(mksetup_add_setup_program target)
  set(call "mksetup_add_setup_program(${target})")
  set(single DIRECTORY LAUNCH OUTPUT STUB ICON LEVEL CODEPAGE)
  set(multiple VERSION EXCLUDE DEPENDS)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "${single}" "${multiple}")
  if(arg_UNPARSED_ARGUMENTS)
    list(JOIN single ", " known_single)
    list(JOIN multiple ", " known_multiple)
    message(FATAL_ERROR "${call}: unknown argument \"${arg_UNPARSED_ARGUMENTS}\"; it takes ${known_single}, "
                        "${known_multiple}")
  endif()
  foreach(keyword IN LISTS arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${call}: ${keyword} needs a value")
  endforeach()
  foreach(required DIRECTORY LAUNCH)
    if(NOT arg_${required})
      message(FATAL_ERROR "${call}: ${required} is required: DIRECTORY <dir> is the folder to pack, "
                          "LAUNCH <relpath> the file in it to open after unpacking")
    endif()
  endforeach()
  if(NOT TARGET mksetup::mksetup)
    message(FATAL_ERROR "${call}: no mksetup::mksetup target; call find_package(mksetup CONFIG REQUIRED) first")
  endif()

  get_target_property(program mksetup::mksetup IMPORTED_LOCATION)
  get_filename_component(directory "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT arg_OUTPUT)
    set(arg_OUTPUT "${target}.exe")
  endif()
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(inputs "${program}")
  set(stub "")
  if(arg_STUB)
    _mksetup_stub_file("${arg_STUB}" "${program}" "${CMAKE_CURRENT_SOURCE_DIR}" stub)
    list(APPEND inputs "${stub}")
  endif()
  set(icon "")
  if(arg_ICON)
    get_filename_component(icon "${arg_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND inputs "${icon}")
  endif()
  _mksetup_pack_options(options "${arg_LAUNCH}" "${stub}" "${icon}" "${arg_LEVEL}" "${arg_CODEPAGE}"
                        "${arg_VERSION}" "${arg_EXCLUDE}")

  add_custom_command(OUTPUT "${output}"
    COMMAND mksetup::mksetup pack "${directory}" -o "${output}" ${options}
    DEPENDS ${inputs} ${arg_DEPENDS}
    COMMENT "Packing ${directory} into ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

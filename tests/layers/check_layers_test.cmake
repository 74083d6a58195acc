# cmake -DSOURCE_DIR=<repo> -DSCRATCH=<dir> -P check_layers_test.cmake
#
# The layer check passes on a small clean tree (tree/), and fails on a copy
# of it with one include across the layers added to one file.

cmake_minimum_required(VERSION 3.18)

set(failures)

# check(NAME FILE LINE EXPECTED): with LINE added to FILE of a fresh copy
# ("" for none), the check fails with EXPECTED in its message, or passes
# when EXPECTED is "".
function(check name file line expected)
  set(tree ${SCRATCH}/${name})
  file(REMOVE_RECURSE ${tree})
  file(COPY ${CMAKE_CURRENT_LIST_DIR}/tree/ DESTINATION ${tree})
  if(file)
    file(APPEND ${tree}/${file} "${line}\n")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DSTAMP=${tree}/checked
      -P ${SOURCE_DIR}/cmake/check-layers.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: the check failed on a clean tree: ${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${name}: the check passed")
  else()
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND failures "${name}: no \"${expected}\" in: ${output}")
    endif()
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

check(clean "" "" "")
check(system_header_in_core src/run/run.cpp "#include <pwd.h>"
  "src/run/run.cpp (core) may include only the C++ standard library's headers, not <pwd.h>")
check(climbing_into_the_os_layer src/run/run.cpp "#include \"../platform/linux/internal.h\""
  "src/run/run.cpp names \"../platform/linux/internal.h\" by \"../\"")
check(os_layer_from_src src/run/run.cpp "#include \"platform/linux/internal.h\""
  "src/run/run.cpp (core) may not include src/platform/linux/internal.h (os:linux)")
check(windows_header_in_seam src/platform/platform.h "#include <windows.h>"
  "src/platform/platform.h (seam) may include only the C++ standard library's headers, not <windows.h>")
check(climbing_in_tests tests/run_test.cpp "#include \"../tests/run_support.h\""
  "tests/run_test.cpp names \"../tests/run_support.h\" by \"../\"")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The layer check:\n  ${text}")
endif()

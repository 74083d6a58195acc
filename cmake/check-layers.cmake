# cmake -DSOURCE_DIR=<repo> -DSTAMP=<file> -P check-layers.cmake
#
# Every file names its headers from src/, so include directories alone cannot
# keep the layers apart: this reads each quoted #include, finds the file as
# the compiler would (beside the including file, then src/, then tests/), and
# fails when it crosses a layer the wrong way.
#
#   seam     src/platform/*.h           may include the seam
#   core     src/ outside platform/     the seam and the core
#   OS       src/platform/<os>/         the seam and its own directory
#   tests    tests/                     the seam, the core and the tests
#
# The tests of the Linux mechanics themselves also see the Linux layer. Outside
# the OS layer, no OS header either: the core and the seam compile everywhere.

cmake_minimum_required(VERSION 3.18)

set(os_tests tests/linux/look_ahead_test.cpp tests/linux/platform_linux_test.cpp
  tests/linux/trash_choice_test.cpp)
set(os_headers "^(sys/|unistd\\.h|fcntl\\.h|dirent\\.h|pthread\\.h|windows\\.h|shellapi\\.h|shlobj\\.h|shlwapi\\.h)")

function(layer_of path out)
  if(path MATCHES "^src/platform/([^/]+)/")
    set(${out} "os:${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^src/platform/[^/]+$")
    set(${out} seam PARENT_SCOPE)
  elseif(path MATCHES "^src/")
    set(${out} core PARENT_SCOPE)
  elseif(path MATCHES "^tests/")
    set(${out} tests PARENT_SCOPE)
  else()
    set(${out} outside PARENT_SCOPE)
  endif()
endfunction()

function(allowed_layers file layer out)
  if(layer STREQUAL "seam")
    set(allowed seam)
  elseif(layer STREQUAL "core")
    set(allowed seam core)
  elseif(layer MATCHES "^os:")
    set(allowed seam ${layer})
  else()
    set(allowed seam core tests)
    if(file IN_LIST os_tests)
      list(APPEND allowed os:linux)
    endif()
  endif()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h
  ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h)
set(faults)
foreach(file IN LISTS files)
  layer_of(${file} layer)
  allowed_layers(${file} ${layer} allowed)
  get_filename_component(directory ${SOURCE_DIR}/${file} DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "include[ \t]*<([^>]+)>")
      set(header ${CMAKE_MATCH_1})
      if(NOT layer MATCHES "^(os:|tests)" AND header MATCHES "${os_headers}")
        list(APPEND faults "${file} (${layer}) may not include the OS header <${header}>")
      endif()
      continue()
    endif()
    if(NOT line MATCHES "include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(found)
    foreach(root ${directory} ${SOURCE_DIR}/src ${SOURCE_DIR}/tests)
      if(EXISTS ${root}/${name})
        get_filename_component(found ${root}/${name} ABSOLUTE)
        break()
      endif()
    endforeach()
    if(NOT found)
      list(APPEND faults "${file}: cannot find \"${name}\"")
      continue()
    endif()
    file(RELATIVE_PATH target ${SOURCE_DIR} ${found})
    layer_of(${target} target_layer)
    if(NOT target_layer IN_LIST allowed)
      list(APPEND faults "${file} (${layer}) may not include ${target} (${target_layer})")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
file(TOUCH ${STAMP})

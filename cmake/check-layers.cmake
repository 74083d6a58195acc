# cmake -DSOURCE_DIR=<repo> -DSTAMP=<file> -P check-layers.cmake
#
# Every file names its headers from src/, so include directories alone cannot
# keep the layers apart: this reads each #include, finds a quoted one as the
# compiler would (beside the including file, then src/, then tests/), and
# fails when it crosses a layer the wrong way.
#
#   seam     src/platform/*.h           the standard library and the seam
#   core     src/ outside platform/     the standard library, the seam, the core
#   OS       src/platform/<os>/         any system header; the seam, its own directory
#   tests    tests/                     any system header; the seam, the core, the tests
#
# The core and the seam compile everywhere, so what they may name in <> is a
# list, not a guess at which headers are the OS's: a header missing from it
# (<pwd.h>, <signal.h>, <windows.h>, a library's) fails. No file names a
# header by "../": a path that climbs out of its directory reads one layer's
# file from another's and would bypass the include views.
#
# The tests of the Linux mechanics themselves also see the Linux layer; the
# Windows rules written without an OS header, which the fake shares, are seen
# by every test.

cmake_minimum_required(VERSION 3.18)

set(os_tests tests/linux/look_ahead_test.cpp tests/linux/platform_linux_test.cpp
  tests/linux/trash_choice_test.cpp)
set(shared_os_headers src/platform/windows/win32_words.h src/platform/windows/win32_access.h)

# The C++17 standard library, the C headers in their <c...> form included.
set(standard_headers
  algorithm any array atomic bitset cassert cctype cerrno cfenv cfloat charconv chrono
  cinttypes climits clocale cmath codecvt complex condition_variable csetjmp csignal cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution
  filesystem forward_list fstream functional future initializer_list iomanip ios iosfwd
  iostream istream iterator limits list locale map memory memory_resource mutex new numeric
  optional ostream queue random ratio regex scoped_allocator set shared_mutex sstream stack
  stdexcept streambuf string string_view system_error thread tuple type_traits typeindex
  typeinfo unordered_map unordered_set utility valarray variant vector)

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
list(SORT files)
set(faults)
foreach(file IN LISTS files)
  layer_of(${file} layer)
  allowed_layers(${file} ${layer} allowed)
  get_filename_component(directory ${SOURCE_DIR}/${file} DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "include[ \t]*([<\"])([^>\"]+)[>\"]")
      set(quoted ${CMAKE_MATCH_1})
      set(name ${CMAKE_MATCH_2})
    else()
      list(APPEND faults "${file}: an include not read here: ${line}")
      continue()
    endif()
    if(name MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND faults "${file} names \"${name}\" by \"../\": name it from src/ or tests/")
      continue()
    endif()
    if(quoted STREQUAL "<")
      if(layer MATCHES "^(seam|core)$" AND NOT name IN_LIST standard_headers)
        list(APPEND faults
          "${file} (${layer}) may include only the C++ standard library's headers, not <${name}>")
      endif()
      continue()
    endif()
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
    if(layer STREQUAL "tests" AND target IN_LIST shared_os_headers)
      continue()
    endif()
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

# Helpers that give every component the same shape: a library of its *.cpp
# files, and one test program of its *_test.cpp files.

set(PALVO_WARNINGS -Wall -Wextra -Wpedantic -Werror)
# GCC 12 reports false positives from libstdc++'s own string code at -O2 and above.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND PALVO_WARNINGS -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)
endif()

# What a real window needs under a virtual display in a sanitised build:
# no GPU compositing (Xvfb has no GPU), no accessibility bus and no session
# bus (tests stay off any user's bus; the tray then has no host), and no leak
# report for the process-lifetime allocations of fontconfig and
# JavaScriptCore, which are not ours.
set(PALVO_GUI_TEST_ENV
  "WEBKIT_DISABLE_COMPOSITING_MODE=1"
  "NO_AT_BRIDGE=1"
  "GTK_A11Y=none"
  "DBUS_SESSION_BUS_ADDRESS=disabled:"
  "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# palvo_component(<target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [EXCLUDE <regex>])
# Builds a static library from every .cpp in the calling folder that is not a
# test and not picked by an OS-specific suffix for another OS. DEPS are what
# its public headers need and pass on; PRIVATE_DEPS only its sources use, and
# a consumer that needs one too names it itself. The include root is public,
# as every header is included by its component path ("engine/clean.hpp");
# which folders a component may include is checked by scripts/check-layering.py.
function(palvo_component target)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(APPLE)
    list(FILTER sources EXCLUDE REGEX "_linux\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_macos\\.cpp$")
  endif()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${PALVO_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# palvo_component_tests(<target> [DEPS <targets...>] [LABELS <labels...>])
# One GoogleTest program per component from every *_test.cpp beside it.
function(palvo_component_tests target)
  if(NOT PALVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(APPLE)
    list(FILTER tests EXCLUDE REGEX "_linux_test\\.cpp$")
  else()
    list(FILTER tests EXCLUDE REGEX "_macos_test\\.cpp$")
  endif()
  if(NOT tests)
    return()
  endif()
  add_executable(${target}_tests ${tests})
  target_compile_options(${target}_tests PRIVATE ${PALVO_WARNINGS})
  target_link_libraries(${target}_tests PRIVATE ${target} palvo_testing ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The time limit only guards against a hang: the kill tables copy thousands
  # of folders across volumes, which a sanitized build on a busy machine takes
  # minutes for.
  gtest_discover_tests(${target}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "unit;${ARG_LABELS}" TIMEOUT 900)
endfunction()

# Compiler warnings, sanitizers and ccache for every target of the project.
set(RUVO_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Warnings stop the build in CI and development (scripts/test.sh, the presets); users' and
# packagers' builds with other compilers or flags only see them.
option(RUVO_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
# Stricter warnings for the project's own code (system headers, Qt and GoogleTest among them,
# are exempt as system headers). The C++-only ones stay away from the C samples and fixtures.
add_compile_options(-Wshadow -Wconversion -Wsign-conversion
  "$<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast;-Wnon-virtual-dtor;-Woverloaded-virtual>")
if(RUVO_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 at -O3 reports -Wrestrict for std::string concatenation inside libstdc++
# (GCC bug 105329), a false positive that fires in a dozen places of ordinary code. Only
# Release builds with -O3 meet it; every other build keeps the warning.
add_compile_options(
  "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release>>:-Wno-restrict>")

if(RUVO_SANITIZE)
  add_compile_options(-fsanitize=${RUVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${RUVO_SANITIZE})
endif()

# Registers every TEST of a gtest executable with CTest. LABELS lets the test script pick
# the thread tests for the ThreadSanitizer pass; BUS runs the executable inside a private
# session bus; RESOURCE_LOCK keeps the tests that share one resource from running at once.
include(GoogleTest)
# The tests' runtime folder, private like a login's: without XDG_RUNTIME_DIR, Qt makes
# /tmp/runtime-<user> and leaves it behind.
set(RUVO_TEST_RUNTIME_DIR "${CMAKE_BINARY_DIR}/test-runtime")
file(MAKE_DIRECTORY "${RUVO_TEST_RUNTIME_DIR}")
file(CHMOD "${RUVO_TEST_RUNTIME_DIR}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(ruvo_add_gtest name)
  cmake_parse_arguments(ARG "BUS" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_BUS)
    find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${DBUS_RUN_SESSION};--")
  endif()
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  # Parameterised tests are named by their suffixes (every suite gives its cases names);
  # without NO_PRETTY_VALUES this CMake appends the printed parameter, raw bytes for a struct.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "XDG_RUNTIME_DIR=${RUVO_TEST_RUNTIME_DIR}" ${extra_properties}
    LABELS "${ARG_LABELS}")
endfunction()

# Qt Test executables, run with the offscreen platform so that no display is needed.
#
#   ruvo_add_qt_test(<name> SOURCES <file>... [LIBS <library>...] [LABELS <label>...])
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

function(ruvo_add_qt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Widgets Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${RUVO_TEST_RUNTIME_DIR}"
    LABELS "qt;${ARG_LABELS}")
endfunction()

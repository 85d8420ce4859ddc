# Writes a C++ source that defines one runner script as a URL-encoded string constant, the form
# in which the program carries it: "-", "." and "_" stay, a space becomes "+", and every other
# byte, letters and digits included, becomes "%" and two upper-case hexadecimal digits.
#
#   cmake -DRUNNER_FILE=<runner> -DCONSTANT_NAME=<name> -DOUTPUT_FILE=<source> -P embed_runner.cmake

foreach(variable RUNNER_FILE CONSTANT_NAME OUTPUT_FILE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "embed_runner.cmake: ${variable} is not set")
  endif()
endforeach()

file(READ "${RUNNER_FILE}" hex HEX)
string(TOUPPER "${hex}" hex)
# Every byte becomes "%XY" first; the four exceptions are then put back. Each "%" starts a
# three-character group, so a search for "%2D" cannot straddle two bytes.
string(REGEX REPLACE "([0-9A-F][0-9A-F])" "%\\1" encoded "${hex}")
string(REPLACE "%2D" "-" encoded "${encoded}")
string(REPLACE "%2E" "." encoded "${encoded}")
string(REPLACE "%5F" "_" encoded "${encoded}")
string(REPLACE "%20" "+" encoded "${encoded}")

# One literal per line of at most 96 characters; the encoded text needs no C++ escapes.
string(REPEAT "." 96 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" literal "${encoded}")

get_filename_component(runner_name "${RUNNER_FILE}" NAME)
file(WRITE "${OUTPUT_FILE}" "// Generated at build time from ${runner_name}; edit the runner, not this file.
#include \"ruvo/plugin_framework/script_runner_code.hpp\"

namespace ruvo_plugin {

constinit const std::string_view ${CONSTANT_NAME} =
    \"${literal}\";

}  // namespace ruvo_plugin
")

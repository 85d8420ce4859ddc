# Builds one runner from its family part and the language's shared part. Both are cut at the
# marker lines "#@ruvo-runner-part"; the runner is the family's first piece, the shared part's
# first piece, the family's second piece, and so on, so that the family's code goes where the
# shared part leaves room for it. The result is one self-contained script.
#
#   cmake -DFAMILY_PART=<file> -DSHARED_PART=<file> -DOUTPUT_FILE=<runner> -P assemble_runner.cmake

foreach(variable FAMILY_PART SHARED_PART OUTPUT_FILE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "assemble_runner.cmake: ${variable} is not set")
  endif()
endforeach()

set(marker "#@ruvo-runner-part\n")
string(LENGTH "${marker}" marker_length)

# Takes the text before the first marker out of the variable named `text` into `piece`; without
# a marker, the whole text.
function(take_piece text piece)
  string(FIND "${${text}}" "${marker}" position)
  if(position EQUAL -1)
    set(${piece} "${${text}}" PARENT_SCOPE)
    set(${text} "" PARENT_SCOPE)
    set(${text}_done TRUE PARENT_SCOPE)
  else()
    string(SUBSTRING "${${text}}" 0 ${position} before)
    math(EXPR rest_start "${position} + ${marker_length}")
    string(SUBSTRING "${${text}}" ${rest_start} -1 rest)
    set(${piece} "${before}" PARENT_SCOPE)
    set(${text} "${rest}" PARENT_SCOPE)
  endif()
endfunction()

file(READ "${FAMILY_PART}" family)
file(READ "${SHARED_PART}" shared)
set(family_done FALSE)
set(shared_done FALSE)
set(runner "")
while(NOT family_done)
  take_piece(family family_piece)
  string(APPEND runner "${family_piece}")
  if(NOT shared_done)
    take_piece(shared shared_piece)
    string(APPEND runner "${shared_piece}")
  endif()
endwhile()
if(NOT shared_done OR NOT shared STREQUAL "")
  message(FATAL_ERROR "assemble_runner.cmake: ${FAMILY_PART} has fewer parts than ${SHARED_PART}")
endif()
file(WRITE "${OUTPUT_FILE}" "${runner}")

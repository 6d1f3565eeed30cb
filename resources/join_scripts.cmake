# Joins a resource script and its continuations into one file: FIRST, then each
# of PARTS (separated by "|") in the order given. The output is only rewritten when it changes, so
# the programs that read it are not rebuilt for nothing.
file(READ "${FIRST}" text)
string(REPLACE "|" ";" PARTS "${PARTS}")
foreach(part IN LISTS PARTS)
  file(READ "${part}" more)
  string(APPEND text "\n" "${more}")
endforeach()
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()

# Two checks over the source tree, run as tests (cmake -P):
#  - layers: toolkit/core includes no header of toolkit/image or
#    toolkit/devices, and toolkit/image none of toolkit/devices (tests, which
#    link the whole library, may include any);
#  - listing: every .cpp file of the tree is compiled by some target, so a
#    file left out of its folder's CMakeLists.txt is noticed.
# Arguments: -DSOURCE_DIR=<checkout> -DCOMPILE_COMMANDS=<compile_commands.json>
cmake_minimum_required(VERSION 3.25)
set(failures "")

function(check_layer folder forbidden)
  file(GLOB_RECURSE files ${SOURCE_DIR}/toolkit/${folder}/*.h ${SOURCE_DIR}/toolkit/${folder}/*.cpp)
  foreach(f ${files})
    if(f MATCHES "/tests/")
      continue()
    endif()
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${forbidden})/")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
      string(APPEND failures "layer: ${rel} includes a higher layer: ${line}\n")
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_layer(core "image|devices")
check_layer(image "devices")

file(READ ${COMPILE_COMMANDS} commands)
foreach(top app bench fuzz netclient platform server testing toolkit)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${top}/*.cpp)
  foreach(f ${files})
    string(FIND "${commands}" "\"file\": \"${f}\"" at)
    if(at EQUAL -1)
      file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
      string(APPEND failures "listing: ${rel} is built by no target (add it to its folder's CMakeLists.txt)\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

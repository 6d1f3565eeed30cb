# Three checks over the source tree, run as tests (cmake -P):
#  - layers: the tree's order is platform < toolkit < app, server and the
#    client programs. The platform layers include no header of the toolkit
#    or the desktop program; toolkit/core includes none of toolkit/image or
#    toolkit/devices, toolkit/image none of toolkit/devices, and the toolkit
#    none of the desktop program; the server, the client library and the
#    client programs include none of the desktop program. The desktop
#    program's folders include only folders below them in the order
#    shell < layout < jobs < masteringviews < compilation, so that no two of
#    them include each other. Tests, which link whole programs, may include
#    any header;
#  - windows: the programs that show windows (app, console, updater) draw,
#    wait and time through the window layer only: none of their files
#    includes a Qt header (<QWidget>, <QtCore/...>); their tests still drive
#    the windows with Qt's test tools;
#  - listing: every .cpp file of the tree is compiled by some target, so a
#    file left out of its folder's CMakeLists.txt is noticed.
# Arguments: -DSOURCE_DIR=<checkout> -DCOMPILE_COMMANDS=<compile_commands.json>
cmake_minimum_required(VERSION 3.25)
set(failures "")

# Headers are included by their path below a source root: "core/toc.h",
# "jobs/mivo_session.h", "win32/windows.h"; the first folder names the layer.
set(toolkit_folders "core|image|devices")
set(app_folders "compilation|jobs|layout|masteringviews|shell")

# Every include in the files below `folder` (relative to the checkout) whose
# first folder matches `forbidden`.
function(check_includes folder forbidden)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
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

check_includes(platform "${toolkit_folders}|${app_folders}")
check_includes(toolkit/core "image|devices|${app_folders}")
check_includes(toolkit/image "devices|${app_folders}")
check_includes(toolkit/devices "${app_folders}")
foreach(program server netclient console netscript updater)
  check_includes(${program} "${app_folders}")
endforeach()

# The desktop program's folders, lowest first: each includes only those
# before it.
set(app_order shell layout jobs masteringviews compilation)
set(above "")
list(REVERSE app_order)
foreach(folder ${app_order})
  if(above)
    string(REPLACE ";" "|" forbidden "${above}")
    check_includes(app/${folder} "${forbidden}")
  endif()
  list(APPEND above ${folder})
endforeach()

foreach(program app console updater)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${program}/*.h ${SOURCE_DIR}/${program}/*.cpp)
  foreach(f ${files})
    if(f MATCHES "/tests/")
      continue()
    endif()
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
      string(APPEND failures "windows: ${rel} includes Qt past the window layer: ${line}\n")
    endforeach()
  endforeach()
endforeach()

file(READ ${COMPILE_COMMANDS} commands)
foreach(top app bench console fuzz netclient netscript platform server testing toolkit updater)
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

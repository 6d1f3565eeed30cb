# Four checks over the source tree, run as tests (cmake -P):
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
#    wait and time through the window layer only, and their tests drive
#    those windows through the layer's test kit: none of their files
#    includes a Qt header (<QWidget>, <QtCore/...>) or names Qt (a Q class,
#    Qt::, qobject_cast, qApp, the layer's widget behind a handle);
#  - listing: every .cpp file of the tree is compiled by some target, so a
#    file left out of its folder's CMakeLists.txt is noticed;
#  - length: no file of the server is over 1,000 lines, and no function of
#    the server or of the desktop program's jobs is over 150 lines, so that
#    each stays readable as one piece (tests are not held to it).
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

set(qt_include "^[ \t]*#[ \t]*include[ \t]*<Q")
set(qt_name "(^|[^A-Za-z0-9_])(Q[A-Z][a-z]|Qt::|qobject_cast|qApp[^A-Za-z0-9_]|qelui::Widget\\(|GetWidget\\(\\))")
foreach(program app console updater)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${program}/*.h ${SOURCE_DIR}/${program}/*.cpp)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
    file(STRINGS ${f} lines REGEX "${qt_include}")
    foreach(line ${lines})
      string(APPEND failures "windows: ${rel} includes Qt past the window layer: ${line}\n")
    endforeach()
    file(STRINGS ${f} lines REGEX "${qt_name}")
    foreach(line ${lines})
      if(line MATCHES "${qt_name}" AND NOT line MATCHES "${qt_include}")
        string(APPEND failures "windows: ${rel} names Qt past the window layer: ${line}\n")
      endif()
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

# The length of every function defined in `file`, read from the layout that
# the formatter gives the tree: a definition is a statement that ends its
# line with "{", has a parameter list and begins with no keyword of a
# control statement, a type or a namespace, and holds no "=" before its
# parameters (a lambda given a name, an initialiser); its body ends at the
# first line that starts with "}" at the indentation of the statement's
# first line. Blocks inside a function (a lambda passed along, say) are
# measured as well: none is longer than the function around it, and one
# still open when a block around it ends is ended there.
function(check_function_lengths file limit)
  file(READ ${file} content)
  # One list element a line: the list separator, and the brackets that would
  # keep CMake from splitting the list there, are replaced first.
  string(REPLACE "\\" "/" content "${content}")
  string(REPLACE ";" "`" content "${content}")
  string(REPLACE "[" "<" content "${content}")
  string(REPLACE "]" ">" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
  set(number 0)
  set(statement "")
  set(start 0)
  set(start_indent 0)
  set(continues FALSE)
  set(open_indents "")
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # Comments, preprocessor lines and blank lines neither begin nor end a
    # statement.
    if(line MATCHES "^[ \t]*(//.*)?$" OR line MATCHES "^[ \t]*#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+//.*$" "" code "${line}")
    set(width 0)
    if(code MATCHES "^( +)")
      string(LENGTH "${CMAKE_MATCH_1}" width)
    endif()
    if(code MATCHES "^ *}")
      set(still_open "")
      foreach(open ${open_indents})
        if(open EQUAL width)
          math(EXPR length "${number} - ${start_${open}} + 1")
          if(length GREATER limit)
            string(APPEND failures "length: ${rel}:${start_${open}}: a function of ${length} lines (at most ${limit})\n")
          endif()
        elseif(open LESS width)
          list(APPEND still_open ${open})
        endif()
      endforeach()
      set(open_indents "${still_open}")
    endif()
    if(continues)
      string(APPEND statement " ${code}")
    else()
      set(statement "${code}")
      set(start ${number})
      set(start_indent ${width})
    endif()
    # A statement goes on over lines that end with none of ";", "{", "}" or
    # the ":" of a label.
    set(continues TRUE)
    if(code MATCHES "[`{}:]$")
      set(continues FALSE)
    endif()
    if(code MATCHES "{$" AND statement MATCHES "\\(" AND NOT statement MATCHES "^ *}"
       AND NOT statement MATCHES "^ *(if|else|for|while|switch|do|try|catch|namespace|class|struct|union|enum|extern|case|default|return)([^A-Za-z0-9_]|$)"
       AND NOT statement MATCHES "^[^(]*[^=!<>]=[^=]")
      set(start_${start_indent} ${start})
      list(APPEND open_indents ${start_indent})
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(folder server app/jobs)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(f ${files})
    if(f MATCHES "/tests/")
      continue()
    endif()
    check_function_lengths(${f} 150)
    if(folder STREQUAL "server")
      file(READ ${f} content)
      string(REGEX MATCHALL "\n" breaks "${content}")
      list(LENGTH breaks count)
      if(count GREATER 1000)
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
        string(APPEND failures "length: ${rel} has ${count} lines (at most 1000)\n")
      endif()
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

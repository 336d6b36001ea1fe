# Fails when a C++ file under one of FOLDERS (comma-separated, below ROOT) includes a header of Boost.Asio,
# Boost.Beast, GTK/GDK or WebKit. With PLANT=<dir> it instead writes a file with such an include
# into <dir>, checks that folder, and fails unless the check found it.
# Run as: cmake -DROOT=<source dir> -DFOLDERS=libs/base,libs/core -P check_layers.cmake
# With -DUI_ONLY=ON only GTK/GDK and WebKit headers are refused (the layers that may use Asio).
set(forbidden "^[ \t]*#[ \t]*include[ \t]*[<\"](boost/asio|boost/beast|gtk/|gdk/|webkit2/|webkit/|JavaScriptCore/)")
if(UI_ONLY)
  set(forbidden "^[ \t]*#[ \t]*include[ \t]*[<\"](gtk/|gdk/|webkit2/|webkit/|JavaScriptCore/)")
endif()

function(find_forbidden folders out)
  set(found "")
  foreach(folder ${folders})
    file(GLOB_RECURSE files ${folder}/*.cpp ${folder}/*.hpp ${folder}/*.h ${folder}/*.cc)
    foreach(file ${files})
      file(STRINGS ${file} lines REGEX "${forbidden}")
      foreach(line ${lines})
        list(APPEND found "${file}: ${line}")
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(PLANT)
  file(REMOVE_RECURSE ${PLANT})
  file(WRITE ${PLANT}/src/planted.cpp "// A file that breaks the layers.\n#include <boost/asio/io_context.hpp>\n")
  find_forbidden("${PLANT}" found)
  file(REMOVE_RECURSE ${PLANT})
  if(NOT found)
    message(FATAL_ERROR "the layer check missed an Asio include")
  endif()
  return()
endif()

string(REPLACE "," ";" relative "${FOLDERS}")
list(TRANSFORM relative PREPEND "${ROOT}/" OUTPUT_VARIABLE folders)
find_forbidden("${folders}" found)
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "These files include a library their layer must not use:\n  ${text}")
endif()

# Run by the build (cmake -P) before a library compiles: every "folder/Header.h" that
# its files include names its own folder or the folder of a library it declares.
#   LIBRARY  the library's name, for the message
#   FOLDER   its source folder (the files' own headers are found there)
#   ROOT     the folder that holds every library's source folder (src/)
#   ALLOWED  the folders it may include: its own and those of its declared libraries
#   FILES    the files to check; the headers of its own folder that they include are
#            followed and checked too
#   STAMP    touched when all is well
cmake_minimum_required(VERSION 3.25)

get_filename_component(own ${FOLDER} NAME)
set(pending ${FILES})
set(seen "")
set(faults "")
while(pending)
  list(POP_FRONT pending file)
  if(file IN_LIST seen OR NOT EXISTS ${file})
    continue()
  endif()
  list(APPEND seen ${file})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/([^\"]+)\".*" "\\1;\\2" included "${line}")
    list(GET included 0 folder)
    list(GET included 1 header)
    if(folder STREQUAL own)
      list(APPEND pending ${FOLDER}/${header})
    elseif(IS_DIRECTORY ${ROOT}/${folder} AND NOT folder IN_LIST ALLOWED)
      string(APPEND faults "\n  ${file} includes ${folder}/${header}")
    endif()
  endforeach()
endwhile()

if(faults)
  message(FATAL_ERROR "kotovane_${LIBRARY} includes libraries it does not declare:${faults}\n"
    "Add the library to DEPS (a public header includes it) or PRIVATE_DEPS in its CMakeLists.txt.")
endif()
file(TOUCH ${STAMP})

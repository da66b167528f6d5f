# cmake -DFROM=DIR -DTO=DIR -P CopyLibraries.cmake: the shared libraries of FROM
# (lib*.so*, their version links as links) into TO, which it makes.
file(GLOB _libraries LIST_DIRECTORIES false "${FROM}/lib*.so*")
if(NOT _libraries)
  message(FATAL_ERROR "No shared libraries in ${FROM}")
endif()
file(MAKE_DIRECTORY "${TO}")
file(COPY ${_libraries} DESTINATION "${TO}")

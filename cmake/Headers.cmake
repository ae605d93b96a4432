# velotone_headers(TARGET FOLDER [HEADERS header...] [PUBLIC_ONLY header...])
#
# Gives TARGET the headers of src/FOLDER (that folder only, not its subfolders; with HEADERS only
# those) under their usual names ("FOLDER/Name.h"), and nothing else of src/: each library sees
# its own headers and those of the libraries it links, so an include from a lower layer into a
# higher one fails to build instead of working by accident.
#
# The headers are symbolic links in <build>/include/TARGET/FOLDER/, remade at every configure.
# With PUBLIC_ONLY, users of TARGET see only the named headers; TARGET's own sources (and what
# links TARGET_internals, the tests) see all of them.
function(velotone_headers target folder)
  cmake_parse_arguments(ARG "" "" "HEADERS;PUBLIC_ONLY" ${ARGN})
  set(source_dir ${CMAKE_SOURCE_DIR}/src/${folder})
  if(ARG_HEADERS)
    set(headers ${ARG_HEADERS})
  else()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${source_dir} ${source_dir}/*.h)
  endif()

  set(all_root ${CMAKE_BINARY_DIR}/include/${target}/all)
  set(public_root ${CMAKE_BINARY_DIR}/include/${target}/public)
  file(REMOVE_RECURSE ${all_root} ${public_root})
  foreach(header IN LISTS headers)
    file(MAKE_DIRECTORY ${all_root}/${folder})
    file(CREATE_LINK ${source_dir}/${header} ${all_root}/${folder}/${header} SYMBOLIC)
  endforeach()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()

  if(NOT ARG_PUBLIC_ONLY)
    target_include_directories(${target} ${scope} ${all_root})
    return()
  endif()

  foreach(header IN LISTS ARG_PUBLIC_ONLY)
    if(NOT EXISTS ${source_dir}/${header})
      message(FATAL_ERROR "velotone_headers: ${folder}/${header} does not exist")
    endif()
    file(MAKE_DIRECTORY ${public_root}/${folder})
    file(CREATE_LINK ${source_dir}/${header} ${public_root}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${all_root} INTERFACE ${public_root})
  # The whole folder for the library's own tests and benchmarks.
  add_library(${target}_internals INTERFACE)
  target_link_libraries(${target}_internals INTERFACE ${target})
  target_include_directories(${target}_internals INTERFACE ${all_root})
endfunction()

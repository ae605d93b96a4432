# The engine's hosts (the window, the dialogs, the program shell, the LV2 plugin, the tools) reach the engine
# through its API header only: from engine/ they may include the headers listed in ALLOWED and
# nothing else. Run as a test: cmake -DSOURCE_DIR=<repo> -P CheckHostIncludes.cmake
# Fails with the offending lines.
cmake_minimum_required(VERSION 3.20)

set(HOST_DIRS src/app src/gui src/dialogs src/lv2 tools)
set(ALLOWED "engine/Synth.h" "engine/SynthConstants.h")

set(offenders "")
foreach(dir ${HOST_DIRS})
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${dir}")
    continue()
  endif()
  file(GLOB_RECURSE files "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp")
  foreach(file ${files})
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]engine/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
      if(NOT header IN_LIST ALLOWED)
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
        string(APPEND offenders "  ${rel}: ${header}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

string(REPLACE ";" ", " allowed_text "${ALLOWED}")
if(offenders)
  message(FATAL_ERROR "Hosts include engine headers other than ${allowed_text}:\n${offenders}")
endif()
message(STATUS "Hosts include only ${allowed_text} from engine/")

# Fails when a source file includes a header of a higher floor.
#   cmake -DSOURCE_DIR=... -P check_layers.cmake
# Floors, lowest first; a longer prefix wins over a shorter one. Headers of a
# platform area ("win32/...", "com/...") are the lowest floor.
set(floors
  "idl:1" "decode:2" "play:3" "engine:4" "engine/tapline:5" "servers:6" "analyzer:6"
  "app/framework:7" "app:8" "controls:9" "views:9" "tools:10" "program:11")

function(floor_of path out)
  set(best -1)
  set(best_length 0)
  foreach(entry ${floors})
    string(REPLACE ":" ";" pair ${entry})
    list(GET pair 0 prefix)
    list(GET pair 1 level)
    string(LENGTH "${prefix}" length)
    if((path STREQUAL prefix OR path MATCHES "^${prefix}/") AND length GREATER best_length)
      set(best ${level})
      set(best_length ${length})
    endif()
  endforeach()
  if(best EQUAL -1 AND path MATCHES "^platform/")
    set(best 0)
  endif()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

set(failures "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp
  ${SOURCE_DIR}/idl/*.h
  ${SOURCE_DIR}/decode/*.h ${SOURCE_DIR}/decode/*.cpp
  ${SOURCE_DIR}/play/*.h ${SOURCE_DIR}/play/*.cpp
  ${SOURCE_DIR}/engine/*.h ${SOURCE_DIR}/engine/*.cpp
  ${SOURCE_DIR}/servers/*.h ${SOURCE_DIR}/servers/*.cpp
  ${SOURCE_DIR}/analyzer/*.h ${SOURCE_DIR}/analyzer/*.cpp
  ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/app/*.cpp
  ${SOURCE_DIR}/controls/*.h ${SOURCE_DIR}/controls/*.cpp
  ${SOURCE_DIR}/views/*.h ${SOURCE_DIR}/views/*.cpp
  ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp
  ${SOURCE_DIR}/program/*.h ${SOURCE_DIR}/program/*.cpp)
foreach(source ${sources})
  floor_of(${source} own)
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" first "${header}")
    if(EXISTS ${SOURCE_DIR}/platform/${first}/include/${first})
      set(target 0)
    else()
      floor_of(${header} target)
    endif()
    if(target GREATER own)
      list(APPEND failures "${source} includes ${header}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "A lower floor includes a higher one:\n  ${text}")
endif()

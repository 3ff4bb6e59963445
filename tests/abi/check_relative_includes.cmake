# Fails when a source under SOURCES includes a file through "..": such an include is found beside
# the including file whatever its layer's include root holds, so it would cross a layer boundary.
file(GLOB_RECURSE sources ${SOURCES}/*.h ${SOURCES}/*.cpp)
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes that climb out of their folder:${found}")
endif()

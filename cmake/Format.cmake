# The house style (.clang-format) applied by clang-format 19. Included from the top
# CMakeLists.txt, it adds two targets:
#   format        rewrites every source of src/, tests/ and bench/ in the house style;
#   format-check  fails, naming the files, when any of them is not in it.
# Both run this file again in script mode, so the list of files is the tree as it is at that time.
#   cmake -DTZ_CLANG_FORMAT=<program> -DTZ_FORMAT_MODE=fix|check -DTZ_FORMAT_ROOT=<tree> -P Format.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  find_program(TZ_CLANG_FORMAT NAMES clang-format-19 DOC "clang-format 19, for the format targets")
  foreach(mode fix check)
    if(mode STREQUAL "fix")
      set(target format)
    else()
      set(target format-check)
    endif()
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -DTZ_CLANG_FORMAT=${TZ_CLANG_FORMAT} -DTZ_FORMAT_MODE=${mode}
              -DTZ_FORMAT_ROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE}
      COMMENT "clang-format 19 (${mode}) over src, tests and bench"
      VERBATIM)
  endforeach()
  return()
endif()

if(NOT TZ_CLANG_FORMAT)
  message(FATAL_ERROR "clang-format-19 was not found: install it (packages.txt) and configure again")
endif()
set(patterns)
foreach(folder src tests bench)
  list(APPEND patterns ${TZ_FORMAT_ROOT}/${folder}/*.cpp ${TZ_FORMAT_ROOT}/${folder}/*.h)
endforeach()
file(GLOB_RECURSE sources ${patterns})
list(SORT sources)

if(TZ_FORMAT_MODE STREQUAL "fix")
  execute_process(COMMAND ${TZ_CLANG_FORMAT} -i --style=file ${sources}
    WORKING_DIRECTORY ${TZ_FORMAT_ROOT} COMMAND_ERROR_IS_FATAL ANY)
  list(LENGTH sources count)
  message(STATUS "format: ${count} files in the house style")
elseif(TZ_FORMAT_MODE STREQUAL "check")
  set(unformatted)
  foreach(source IN LISTS sources)
    execute_process(COMMAND ${TZ_CLANG_FORMAT} --dry-run --Werror --style=file ${source}
      WORKING_DIRECTORY ${TZ_FORMAT_ROOT} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      file(RELATIVE_PATH relative ${TZ_FORMAT_ROOT} ${source})
      list(APPEND unformatted ${relative})
    endif()
  endforeach()
  if(unformatted)
    list(LENGTH unformatted count)
    list(JOIN unformatted "\n  " listing)
    message(FATAL_ERROR "format-check: ${count} files are not in the house style "
      "(clang-format-19 -i <file>, or the format target):\n  ${listing}")
  endif()
  message(STATUS "format-check: every file is in the house style")
else()
  message(FATAL_ERROR "TZ_FORMAT_MODE must be fix or check, not '${TZ_FORMAT_MODE}'")
endif()

# The release tree links the functions that a start runs (src/app/startup-functions.txt, written
# by scripts/startup-order.sh) next to each other at the front of the program's code, so that the
# pages of code a start maps hold little else. Each function gets its own section for that. It
# needs ld.lld; without it, and in the sanitizer tree, the program links as before.
set(TZ_STARTUP_ORDER OFF)
if(NOT TZ_SANITIZE)
  find_program(TZ_LLD NAMES ld.lld)
  if(TZ_LLD)
    set(TZ_STARTUP_ORDER ON)
    add_compile_options(-ffunction-sections)
  endif()
endif()

# tz_order_startup(<executable>)
function(tz_order_startup target)
  if(NOT TZ_STARTUP_ORDER)
    return()
  endif()
  set(list ${PROJECT_SOURCE_DIR}/src/app/startup-functions.txt)
  # A function the list names that no longer exists is passed over.
  target_link_options(${target} PRIVATE -fuse-ld=lld "LINKER:--symbol-ordering-file=${list}"
    "LINKER:--no-warn-symbol-ordering")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
endfunction()

# The oldest macOS the extension supports is stated once, in pyproject.toml, as
# the MACOSX_DEPLOYMENT_TARGET of the macOS wheel builds. A build for macOS
# that names no target of its own (CMAKE_OSX_DEPLOYMENT_TARGET or the
# MACOSX_DEPLOYMENT_TARGET environment variable) builds for that one instead
# of for the running system. Included before project(), which reads it.

if((CMAKE_HOST_APPLE OR CMAKE_SYSTEM_NAME STREQUAL "Darwin")
   AND NOT CMAKE_OSX_DEPLOYMENT_TARGET AND NOT DEFINED ENV{MACOSX_DEPLOYMENT_TARGET})
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../pyproject.toml" UVC_DEPLOYMENT_TARGET_LINE
    REGEX "^MACOSX_DEPLOYMENT_TARGET *= *\"[0-9.]+\"")
  string(REGEX REPLACE "^[^\"]*\"([0-9.]+)\".*$" "\\1" UVC_MACOS_DEPLOYMENT_TARGET
    "${UVC_DEPLOYMENT_TARGET_LINE}")
  if(NOT UVC_MACOS_DEPLOYMENT_TARGET MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "pyproject.toml gives no MACOSX_DEPLOYMENT_TARGET for macOS")
  endif()
  set(CMAKE_OSX_DEPLOYMENT_TARGET "${UVC_MACOS_DEPLOYMENT_TARGET}"
    CACHE STRING "Oldest macOS the build runs on")
endif()

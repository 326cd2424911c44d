# The AVFoundation implementation of the platform capture services, added to
# the uvc_core target on Apple systems. Included after uvc_core is defined.

enable_language(OBJCXX)

set(UVC_AVFOUNDATION_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../src/macos/avfoundation/camera_access.mm
  ${CMAKE_CURRENT_LIST_DIR}/../src/macos/avfoundation/camera_modes.mm
  ${CMAKE_CURRENT_LIST_DIR}/../src/macos/avfoundation/capture_delegate_peer.mm
  ${CMAKE_CURRENT_LIST_DIR}/../src/macos/avfoundation/capture_device.mm
  ${CMAKE_CURRENT_LIST_DIR}/../src/macos/avfoundation/capture_session.mm
  ${CMAKE_CURRENT_LIST_DIR}/../src/macos/avfoundation/runtime.mm
  ${CMAKE_CURRENT_LIST_DIR}/../src/macos/avfoundation/sample_buffers.mm
)

target_sources(uvc_core PRIVATE ${UVC_AVFOUNDATION_SOURCES})
# A call to an API newer than the deployment target is weakly linked and
# crashes on the older macOS unless an @available check guards it: the build
# refuses such a call.
set_source_files_properties(${UVC_AVFOUNDATION_SOURCES}
  PROPERTIES COMPILE_OPTIONS
  "-fobjc-arc;-Wunguarded-availability;-Werror=unguarded-availability;-Werror=unguarded-availability-new")
set_target_properties(uvc_core PROPERTIES
  OBJCXX_STANDARD 20
  OBJCXX_STANDARD_REQUIRED ON
  OBJCXX_EXTENSIONS OFF)

target_link_libraries(uvc_core PUBLIC
  "-framework AVFoundation"
  "-framework CoreMedia"
  "-framework CoreVideo"
  "-framework Foundation")

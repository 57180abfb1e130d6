# The summary subsystem's folders bring their own embedding fragments.
file(GLOB VELMORA_SUMMARY_CMAKE_FRAGMENTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*/embed.cmake)
foreach(fragment ${VELMORA_SUMMARY_CMAKE_FRAGMENTS})
  include(${fragment})
endforeach()

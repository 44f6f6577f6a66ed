# Threads, events and synchronous window messages.
add_library(pelio_platform_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread.cpp)
target_include_directories(pelio_platform_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_platform_core PUBLIC Qt6::Core Threads::Threads)

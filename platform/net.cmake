# Host names, resolution with a time limit, and TCP sockets on POSIX calls.
add_library(pelio_platform_net STATIC ${CMAKE_CURRENT_LIST_DIR}/net.cpp)
target_include_directories(pelio_platform_net PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_platform_net PUBLIC Threads::Threads)

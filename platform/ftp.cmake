# FTP client on POSIX sockets, and the pure listing and reply parsers it uses.
add_library(pelio_platform_ftp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ftp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ftp_list_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ftp_reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ftp_socket.cpp)
target_include_directories(pelio_platform_ftp PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_platform_ftp PRIVATE pelio_platform_net)

# Scripted misbehaving FTP server on loopback for the bounds of the FTP client.
add_library(pelio_test_hostile_ftp STATIC ${CMAKE_CURRENT_LIST_DIR}/HostileFtpPeer.cpp)
target_include_directories(pelio_test_hostile_ftp PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelio_test_hostile_ftp PUBLIC Threads::Threads)

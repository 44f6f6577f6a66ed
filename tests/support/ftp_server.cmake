# The pyftpdlib FTP server fixture (python3-pyftpdlib, run with /usr/bin/python3).
add_library(pelio_test_ftp_server STATIC ${CMAKE_CURRENT_LIST_DIR}/FtpServer.cpp)
target_include_directories(pelio_test_ftp_server PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(pelio_test_ftp_server PRIVATE
  PELIO_FTP_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/ftp_server.py")

# Transfers and listings of the project's FTP client (ftp_transfer) against curl and lftp, each a whole
# process, on pyftpdlib and, where it can run, vsftpd. Run by hand:
#   <build>/bench/ftp_bench [MiB=256] [entries=10000] [rounds=5]
add_executable(ftp_bench ${CMAKE_CURRENT_LIST_DIR}/ftp_bench.cpp)
if(TARGET pelio_test_ftp_server)
  target_link_libraries(ftp_bench PRIVATE pelio_test_ftp_server)
else()
  target_sources(ftp_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/FtpServer.cpp)
  target_compile_definitions(ftp_bench PRIVATE PELIO_FTP_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/ftp_server.py")
endif()
target_link_libraries(ftp_bench PRIVATE pelio_ftp Qt6::Core)

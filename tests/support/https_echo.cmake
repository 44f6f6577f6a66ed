# The HTTPS echo service fixture (Python's http.server with ssl, certificates made with openssl).
add_library(pelio_test_https_echo STATIC ${CMAKE_CURRENT_LIST_DIR}/HttpsEchoServer.cpp)
target_include_directories(pelio_test_https_echo PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(pelio_test_https_echo PRIVATE
  PELIO_HTTPS_ECHO_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/https_echo_server.py")
